// The statistics the views rest on: medians and ranges of groups, the test that says whether
// two groups differ, robust stand-outs, and a test's spread over a team.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compare/ground/run.h"

namespace compare {

// The figures of one group (one label's runs, or a fleet's machines): only the runs that
// have the figure count.
struct summary {
    std::size_t n = 0;
    double median = missing;
    double min = missing;
    double max = missing;
};
// Values that are no measurement (missing, 0, inf: see has_logarithm) are left out, as the
// tests leave them out.
summary summarize(std::vector<double> values);
double median_of(std::vector<double> values);  // of values that are all there; missing when empty

// Rates are multiplicative (a drive half as fast halves every rate), so groups are compared
// on the logarithms of their figures. Only figures that are positive and finite have one: a
// figure printed as 0 or inf is no measurement (its run is flagged) and is left out.
inline bool has_logarithm(double figure) { return figure > 0 && std::isfinite(figure); }
std::vector<double> logarithms(const std::vector<double>& figures);

// Welch's t-test of two groups' logarithms: the ratio of their geometric means (other ÷
// base), its confidence interval and the two-sided p-value. It needs a variance on each
// side, so two runs a side at least; with fewer it is not tested.
constexpr std::size_t runs_the_test_needs = 2;
struct two_groups {
    bool tested = false;
    double ratio = missing;  // also when not tested, from what there is
    double low = missing;    // the interval, when tested
    double high = missing;
    double p_value = missing;
    double std_error = missing;  // of the difference of the logarithms, and its degrees of freedom
    double freedom = missing;
};
two_groups welch_on_logs(const std::vector<double>& base_logs, const std::vector<double>& other_logs,
                         double confidence);

// Student's t of the stretch of logs[runs] against the runs around it in `runs`, with one variance pooled over both (n
// - 2 degrees of freedom): the ratio of the stretch's geometric mean to theirs, its interval at confidence and the
// two-sided p-value. What the shift search below tests its partitions by, so that the history sizes a change by the
// same test that found it. Tested when each side has runs_the_test_needs runs.
struct run_span {
    std::size_t from;
    std::size_t to;  // one past the last
};
two_groups stretch_against_rest(const std::vector<double>& logs, run_span runs, run_span stretch, double confidence);

// The same test read the other way round: the runs around against the stretch.
two_groups reversed(const two_groups& test);

// The test's interval of the ratio at another confidence, into low and high.
void interval_at(const two_groups& test, double confidence, double& low, double& high);

// What a test could have found: the smallest change of the logarithms that a test of this
// standard error and freedom finds with probability `power` at `confidence` (two-sided),
// (t_{1 - (1 - confidence) / 2} + t_{power}) × standard error; missing when not tested.
double smallest_found(const two_groups& test, double confidence, double power);

// The same said as the smallest drop it finds, a fraction of the figure below 1: 1 − e^−reach,
// so that however noisy the runs it is under 1 (a figure cannot fall by more than all of it),
// and never under `floor` (--min-change, the least change called): runs that do not vary at
// all find any change from there. Missing when not tested.
double smallest_drop(const two_groups& test, double confidence, double power, double floor);

// The runs a side that find a change of `log_change` with probability `power` at
// `confidence`, for the run-to-run noise the test saw (its standard error as if its runs
// were split evenly); 0 when not tested, at most a million.
struct finding_odds {
    double confidence;
    double power;
};
std::size_t runs_to_find(const two_groups& test, std::size_t runs_a, std::size_t runs_b, double log_change,
                         finding_odds odds);

// The confidence at which each of a family's intervals agrees with Holm's step-down at alpha:
// 1 - alpha / (m - k) for the k-th smallest p-value (from 0) when the step-down rejects it,
// 1 - alpha / (m - r) for every one it does not, r being how many it rejects. An interval then
// leaves out the null exactly when its hypothesis is rejected.
std::vector<double> holm_confidences(const std::vector<double>& p_values, double alpha);

// Holm's step-down adjustment: each p-value made comparable with alpha itself while the
// chance of any false alarm among them all stays at alpha, whatever their dependence.
std::vector<double> holm_adjusted(const std::vector<double>& p_values);

// The modified z-score of each value, |x - median| / (1.4826 × MAD). When more than half
// the values are equal the MAD is 0; the mean absolute deviation (× 1.2533) stands in for
// it. The scale is never taken below `floor`; with no floor and every value equal there is
// no spread and every score is 0.
std::vector<double> modified_z(const std::vector<double>& values, double floor = 0);

// The run-to-run standard deviation of logarithms pooled over groups of 2 or more:
// sum of (n - 1) s^2 over sum of (n - 1). Missing when no group has 2.
double pooled_noise(const std::vector<std::vector<double>>& groups_logs);

// Where a series of logarithms in time order shifted, searched in [from, to): the split into
// the runs before and those after, or the stretch [split, end) against the runs around it (a
// change and a return), whose means differ most for the noise within them (the largest
// two-sample t with a pooled variance), every part runs_each_side runs at least, a stretch
// runs_in_a_stretch, a short part (short_part runs or fewer) wholly on its side. Its p-value
// is Student's at that partition, n - 2 degrees of freedom, paid for the partitions tried by
// a weighted Bonferroni: split_weight of alpha over the splits, the rest over the stretches.
// Deterministic, and quadratic in the runs of one figure.
constexpr std::size_t runs_each_side = 3;
// A stretch that returns needs more: two runs alike among a machine's weeks are common, and
// every place such a pair may lie is one more partition to pay for.
constexpr std::size_t runs_in_a_stretch = 3;
// A part of a partition of this many runs or fewer must lie wholly beyond the midpoint
// between the parts' levels: a lone outlying run does not make a change of a short part.
constexpr std::size_t short_part = 3;
constexpr double split_weight = 0.8;
struct shift_search {
    bool searched = false;     // the stretch had 2 x runs_each_side runs
    std::size_t split = 0;     // the first run after the shift: [from, split) before it
    std::size_t end = 0;       // the first run after a return, or `to` when there is none
    double p_value = missing;  // of the largest t, the search paid for
    double paid = 1;           // what p_value is the partition's own p times: its share of the partitions tried
    std::size_t splits = 0;    // the partitions tried
};
shift_search largest_shift(const std::vector<double>& logs, std::size_t from, std::size_t to);

// A test's rates over the threads that printed it completely.
thread_spread spread_of(const std::vector<thread_line>& lines, double straggler_fraction);

}  // namespace compare
