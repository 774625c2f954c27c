// The statistics the views rest on: medians and ranges of groups, the noise rule, robust
// stand-outs, and a test's spread over a team.
#pragma once

#include <cstddef>
#include <vector>

#include "compare/run.h"

namespace compare {

// The figures of one group (one label's runs, or a fleet's machines): only the runs that
// have the figure count.
struct summary {
    std::size_t n = 0;
    double median = missing;
    double min = missing;
    double max = missing;
};
summary summarize(std::vector<double> values);  // missing values are left out
double median_of(std::vector<double> values);   // of values that are all there; missing when empty

// Two groups differ beyond noise when their ranges do not overlap: every run of one is
// above every run of the other. With one run on each side there is no noise to see and
// any difference counts.
bool beyond_noise(const summary& a, const summary& b);

// The modified z-score of each value, |x - median| / (1.4826 × MAD). When more than half
// the values are equal the MAD is 0; the mean absolute deviation (× 1.2533) stands in for
// it. When every value is equal there is no spread and every score is 0.
std::vector<double> modified_z(const std::vector<double>& values);

// A test's rates over the threads that printed it completely.
thread_spread spread_of(const std::vector<thread_reading>& lines, double straggler_fraction);

}  // namespace compare
