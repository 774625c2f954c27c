/*
 * Reduces lists of figures to medians, ranges, outlier scores and a per-thread spread. The median
 * is the shared base: summarize, modified_z and spread_of all call median_of, which takes its own
 * copy because it reorders what it is given. Empty input gives missing values, zero counts or
 * empty lists, not an error.
 */
#include "compare/stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace compare {

double median_of(std::vector<double> values) {
    if (values.empty()) {
        return missing;
    }
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        return upper;
    }
    // After nth_element nothing before the middle is greater than it, so the other middle value is
    // the largest there: {4, 1, 3, 2} gives upper 3, lower 2 and median 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return lower + (upper - lower) / 2;
}

summary summarize(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !has(v); }), values.end());
    summary s;
    s.n = values.size();
    if (values.empty()) {
        return s;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // The range is copied out before the vector is moved away, since low and high point into it.
    s.min = *low;
    s.max = *high;
    s.median = median_of(std::move(values));
    return s;
}

bool beyond_noise(const summary& a, const summary& b) {
    // An empty group has no range to compare, so it never counts as different.
    if (a.n == 0 || b.n == 0) {
        return false;
    }
    return a.max < b.min || b.max < a.min;
}

std::vector<double> modified_z(const std::vector<double>& values) {
    std::vector<double> scores(values.size(), 0.0);
    if (values.empty()) {
        return scores;
    }
    const double middle = median_of(values);
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (const double v : values) {
        deviations.push_back(std::fabs(v - middle));
    }
    double scale = 1.4826 * median_of(deviations);
    // With {1, 1, 1, 1, 6} the deviations are 0, 0, 0, 0, 5: their median is 0 but their mean is
    // 1, so the 6 scores 5 / 1.2533, about 3.99.
    if (scale == 0) {
        double sum = 0;
        for (const double d : deviations) {
            sum += d;
        }
        scale = 1.2533 * sum / static_cast<double>(deviations.size());
    }
    if (scale == 0 || !std::isfinite(scale)) {
        return scores;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        scores[i] = deviations[i] / scale;
    }
    return scores;
}

thread_spread spread_of(const std::vector<thread_reading>& lines, double straggler_fraction) {
    thread_spread s;
    s.count = lines.size();
    if (lines.empty()) {
        return s;
    }
    std::vector<double> rates;
    rates.reserve(lines.size());
    double sum = 0;
    double work = 0;
    double longest = 0;
    for (const thread_reading& line : lines) {
        rates.push_back(line.figures.rate);
        sum += line.figures.rate;
        // Time times rate is the work a thread did; the team's rate is all that work over the
        // longest time. Two threads at 10 for 2 s and 4 s did 60, so team is 15 while sum is 20.
        work += line.figures.spent * line.figures.rate;
        longest = std::max(longest, line.figures.spent);
    }
    const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    s.slowest = *low;
    s.fastest = *high;
    s.max_over_min = s.slowest > 0 ? s.fastest / s.slowest : std::numeric_limits<double>::infinity();
    s.sum = sum;
    const double mean = sum / static_cast<double>(rates.size());
    double squares = 0;
    for (const double r : rates) {
        squares += (r - mean) * (r - mean);
    }
    // The population standard deviation (divided by n) relative to the mean, so one thread gives 0
    // unless its rate is 0.
    s.variation = mean != 0 ? std::sqrt(squares / static_cast<double>(rates.size())) / mean : missing;
    s.team = longest > 0 ? work / longest : missing;
    s.median = median_of(rates);
    for (const thread_reading& line : lines) {
        // Strictly below: with a fraction of 0.5 and a median of 10, a rate of 5 is no straggler.
        if (line.figures.rate < straggler_fraction * s.median) {
            s.stragglers.push_back(line.thread);
        }
    }
    std::sort(s.stragglers.begin(), s.stragglers.end());
    return s;
}

}  // namespace compare
