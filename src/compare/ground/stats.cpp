#include "compare/ground/stats.h"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>
#include <numeric>

namespace compare {

// Takes its own copy because nth_element reorders it. For {1, 9, 3, 5} the middle index is 2,
// upper is 5, lower is the larger of the two values before it, 3, and the median is 4.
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
    // nth_element leaves nothing larger than upper before the middle, but in no order, so the
    // lower neighbour has to be looked for.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    // Halving the gap instead of the sum keeps two very large values from overflowing.
    return lower + (upper - lower) / 2;
}

summary summarize(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !has_logarithm(v); }),
                 values.end());
    summary s;
    s.n = values.size();
    if (values.empty()) {
        return s;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // The extremes are read out before the vector is moved into median_of, which ends the use of
    // these iterators.
    s.min = *low;
    s.max = *high;
    s.median = median_of(std::move(values));
    return s;
}

// Skipped figures leave no gap: the logs keep the order of the figures but not their indices.
std::vector<double> logarithms(const std::vector<double>& figures) {
    std::vector<double> logs;
    logs.reserve(figures.size());
    for (const double f : figures) {
        if (has_logarithm(f)) {
            logs.push_back(std::log(f));
        }
    }
    return logs;
}

namespace {

struct moments {
    double mean = 0;
    double variance = 0;  // the sample's, over n - 1
};
// Needs at least one value, since the mean divides by the count; both callers see to that first.
// One value alone has variance 0.
moments moments_of(const std::vector<double>& values) {
    moments m;
    const auto n = static_cast<double>(values.size());
    m.mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
    double squares = 0;
    for (const double v : values) {
        squares += (v - m.mean) * (v - m.mean);
    }
    m.variance = values.size() > 1 ? squares / (n - 1) : 0;
    return m;
}

}  // namespace

two_groups welch_on_logs(const std::vector<double>& base_logs, const std::vector<double>& other_logs,
                         double confidence) {
    two_groups out;
    if (base_logs.empty() || other_logs.empty()) {
        return out;
    }
    const moments base = moments_of(base_logs);
    const moments other = moments_of(other_logs);
    const double difference = other.mean - base.mean;
    // A difference of logarithms is a ratio once exponentiated, and it is set before the size
    // check so that a single run a side still yields one.
    out.ratio = std::exp(difference);
    if (base_logs.size() < runs_the_test_needs || other_logs.size() < runs_the_test_needs) {
        return out;
    }
    out.tested = true;
    const double base_share = base.variance / static_cast<double>(base_logs.size());
    const double other_share = other.variance / static_cast<double>(other_logs.size());
    const double squared_error = base_share + other_share;
    if (squared_error == 0) {
        // Both groups the same figure over and over (copies of one file): no noise at all,
        // so any difference is certain and none is none.
        out.p_value = difference == 0 ? 1 : 0;
        // std_error and freedom stay missing on this path, which is how smallest_found and
        // runs_to_find know that there is no noise to reckon with.
        out.low = out.high = out.ratio;
        return out;
    }
    const double error = std::sqrt(squared_error);
    out.std_error = error;
    // Welch–Satterthwaite; at least the smaller side's n - 1, so never below 1.
    const double freedom = squared_error * squared_error /
                           (base_share * base_share / static_cast<double>(base_logs.size() - 1) +
                            other_share * other_share / static_cast<double>(other_logs.size() - 1));
    // With equal shares v and 3 runs a side this is (2v)^2 / (v^2/2 + v^2/2) = 4, the pooled
    // test's n - 2. When one side has no variance it falls to the other side's n - 1.
    out.freedom = freedom;
    const boost::math::students_t t(freedom);
    // The complement asks for the upper tail directly, as 1 - cdf would round a tiny p-value to 0.
    // Doubling it makes the test two-sided.
    out.p_value = std::min(1.0, 2 * boost::math::cdf(boost::math::complement(t, std::fabs(difference) / error)));
    interval_at(out, confidence, out.low, out.high);
    return out;
}

two_groups stretch_against_rest(const std::vector<double>& logs, run_span runs, run_span stretch, double confidence) {
    const std::size_t from = runs.from;
    const std::size_t to = runs.to;
    const std::size_t a = stretch.from;  // captured below, which a structured binding cannot be in C++17
    const std::size_t b = stretch.to;
    two_groups out;
    const std::size_t n = to - from;
    const std::size_t inside_count = b - a;
    if (inside_count == 0 || inside_count == n) {
        return out;
    }
    const auto inside = [&](std::size_t i) { return i >= a && i < b; };
    double in_mean = 0;
    double out_mean = 0;
    for (std::size_t i = from; i < to; ++i) {
        (inside(i) ? in_mean : out_mean) += logs[i];
    }
    const auto m = static_cast<double>(inside_count);
    const double around = static_cast<double>(n) - m;
    in_mean /= m;
    out_mean /= around;
    const double difference = in_mean - out_mean;
    out.ratio = std::exp(difference);
    if (inside_count < runs_the_test_needs || n - inside_count < runs_the_test_needs) {
        return out;
    }
    out.tested = true;
    double squares = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double d = logs[i] - (inside(i) ? in_mean : out_mean);
        squares += d * d;
    }
    const double error = std::sqrt(squares / static_cast<double>(n - 2)) * std::sqrt(1 / m + 1 / around);
    if (!(error > 0)) {
        // Flat stretches at different levels: as sure as it gets, and no interval to draw.
        out.p_value = difference == 0 ? 1 : 0;
        out.low = out.high = out.ratio;
        return out;
    }
    out.std_error = error;
    out.freedom = static_cast<double>(n - 2);
    const boost::math::students_t t(out.freedom);
    out.p_value = std::min(1.0, 2 * boost::math::cdf(boost::math::complement(t, std::fabs(difference) / error)));
    interval_at(out, confidence, out.low, out.high);
    return out;
}

// Only the sign of the log difference turns, so p-value, standard error and freedom carry over.
// The bounds change places: ratio 0.5 within 0.4 to 0.8 becomes 2 within 1.25 to 2.5.
two_groups reversed(const two_groups& test) {
    two_groups out = test;
    out.ratio = has(test.ratio) ? 1 / test.ratio : missing;
    out.low = has(test.high) ? 1 / test.high : missing;
    out.high = has(test.low) ? 1 / test.low : missing;
    return out;
}

// low and high may be the test's own members, as both tests pass them: only fields other than
// these two are read.
void interval_at(const two_groups& test, double confidence, double& low, double& high) {
    if (!test.tested || !has(test.std_error) || test.std_error == 0) {
        low = high = test.tested ? test.ratio : missing;  // no noise: the ratio is all there is
        return;
    }
    const boost::math::students_t t(test.freedom);
    // Half of what the confidence leaves out goes to each tail, 0.025 at 0.95. The reach is equal
    // both ways on the logarithms, hence a factor either way on the ratio.
    const double reach = boost::math::quantile(boost::math::complement(t, (1 - confidence) / 2)) * test.std_error;
    const double difference = std::log(test.ratio);
    low = std::exp(difference - reach);
    high = std::exp(difference + reach);
}

// The result is a change of logarithms, not a ratio; exp() of it gives the factor.
double smallest_found(const two_groups& test, double confidence, double power) {
    if (!test.tested || !has(test.std_error) || test.std_error == 0) {
        return missing;
    }
    const boost::math::students_t t(test.freedom);
    return (boost::math::quantile(boost::math::complement(t, (1 - confidence) / 2)) + boost::math::quantile(t, power)) *
           test.std_error;
}

double smallest_drop(const two_groups& test, double confidence, double power, double floor) {
    if (!test.tested) {
        return missing;
    }
    // A change under the floor is never called, so never found; runs without noise (their
    // standard error 0, left missing) find any change at the floor.
    const double reach = smallest_found(test, confidence, power);
    return has(reach) ? std::max(floor, -std::expm1(-reach)) : floor;
}

std::size_t runs_to_find(const two_groups& test, std::size_t runs_a, std::size_t runs_b, double log_change,
                         finding_odds odds) {
    const auto [confidence, power] = odds;
    if (!test.tested || !has(test.std_error) || test.std_error == 0 || runs_a == 0 || runs_b == 0) {
        return 0;
    }
    // One run's noise, from the two sides' standard error: se^2 = s^2 (1/a + 1/b).
    const double noise = test.std_error / std::sqrt(1 / static_cast<double>(runs_a) + 1 / static_cast<double>(runs_b));
    constexpr std::size_t most = 1000000;
    for (std::size_t n = 2; n < most; n = n < 64 ? n + 1 : n + n / 16) {
        const boost::math::students_t t(static_cast<double>(2 * n - 2));
        const double reach = (boost::math::quantile(boost::math::complement(t, (1 - confidence) / 2)) +
                              boost::math::quantile(t, power)) *
                             noise * std::sqrt(2 / static_cast<double>(n));
        if (reach <= log_change) {
            return n;
        }
    }
    return most;
}

namespace {

// The p-values' places from the smallest up, ties in their order: Holm's steps.
std::vector<std::size_t> ascending(const std::vector<double>& p_values) {
    std::vector<std::size_t> order(p_values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return p_values[a] < p_values[b]; });
    return order;
}

}  // namespace

// For p-values 0.01, 0.04, 0.03 at alpha 0.05 the adjusted ones are 0.03, 0.06, 0.06. Only the
// first is rejected, at confidence 1 - 0.05/3, and the other two get 1 - 0.05/2.
std::vector<double> holm_confidences(const std::vector<double>& p_values, double alpha) {
    const std::size_t m = p_values.size();
    const std::vector<std::size_t> order = ascending(p_values);
    // Rejected as holm_adjusted rejects, to the last bit: its values never fall along the order.
    const std::vector<double> adjusted = holm_adjusted(p_values);
    std::vector<double> confidences(m);
    std::size_t rejected = 0;
    while (rejected < m && adjusted[order[rejected]] <= alpha) {
        confidences[order[rejected]] = 1 - alpha / static_cast<double>(m - rejected);
        ++rejected;
    }
    // When everything is rejected this loop does not run, so m - rejected is not 0 where it
    // divides.
    for (std::size_t k = rejected; k < m; ++k) {
        confidences[order[k]] = 1 - alpha / static_cast<double>(m - rejected);
    }
    return confidences;
}

std::vector<double> holm_adjusted(const std::vector<double>& p_values) {
    const std::vector<std::size_t> order = ascending(p_values);
    std::vector<double> adjusted(p_values.size());
    double running = 0;  // the adjusted values never fall as the raw ones rise
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        // The smallest p-value is multiplied by the size of the family, the next by one less, down
        // to 1 for the largest. Results go back to the places of their inputs.
        const double scaled = static_cast<double>(order.size() - rank) * p_values[order[rank]];
        running = std::max(running, std::min(1.0, scaled));
        adjusted[order[rank]] = running;
    }
    return adjusted;
}

double pooled_noise(const std::vector<std::vector<double>>& groups_logs) {
    double squares = 0;
    double freedom = 0;
    for (const std::vector<double>& logs : groups_logs) {
        if (logs.size() < 2) {
            continue;
        }
        const moments m = moments_of(logs);
        // Multiplying by n - 1 gives back the group's sum of squares, so larger groups weigh more.
        // Groups with different means do not add to the noise, as each is measured from its own.
        squares += m.variance * static_cast<double>(logs.size() - 1);
        freedom += static_cast<double>(logs.size() - 1);
    }
    return freedom > 0 ? std::sqrt(squares / freedom) : missing;
}

// Scores carry no sign, so a value far below the median scores like one far above. In {1, 2, 3, 4,
// 100} the median is 3, the MAD 1, and 100 scores 97 / 1.4826, about 65.
std::vector<double> modified_z(const std::vector<double>& values, double floor) {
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
    // In {5, 5, 5, 9} the deviations are 0, 0, 0, 4: their median is 0, their mean 1, and 9 scores
    // 4 / 1.2533, about 3.2.
    if (scale == 0) {
        double sum = 0;
        for (const double d : deviations) {
            sum += d;
        }
        scale = 1.2533 * sum / static_cast<double>(deviations.size());
    }
    scale = std::max(scale, floor);
    if (scale == 0 || !std::isfinite(scale)) {
        return scores;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        scores[i] = deviations[i] / scale;
    }
    return scores;
}

thread_spread spread_of(const std::vector<thread_line>& lines, double straggler_fraction) {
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
    for (const thread_line& line : lines) {
        rates.push_back(line.figures.rate);
        sum += line.figures.rate;
        // Rate times spent is what the thread got done. Dividing the total by the longest spent
        // gives the team's rate: 100 for 10 and 50 for 20 make 2000 / 20 = 100, though the rates
        // sum to 150.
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
    // Divided by n, not n - 1 as in moments_of: the threads are the whole team, not a sample of
    // it.
    s.variation = mean != 0 ? std::sqrt(squares / static_cast<double>(rates.size())) / mean : missing;
    s.team = longest > 0 ? work / longest : missing;
    s.median = median_of(rates);
    for (const thread_line& line : lines) {
        // Strictly below: with a median of 100 and a fraction of 0.8, a rate of 80 is no straggler
        // and 79 is.
        if (line.figures.rate < straggler_fraction * s.median) {
            s.stragglers.push_back(line.thread);
        }
    }
    std::sort(s.stragglers.begin(), s.stragglers.end());
    return s;
}

namespace {

// The partitions of logs[from, from + n) as the shift search scores them. Prefix sums of the
// values centred on their mean: with their sum of squares fixed, a stretch [a, b) against the
// rest scores (S_b - S_a)^2 / (m (n - m)), m = b - a, in the order of its pooled t.
struct scored_series {
    // Held by reference, so the series must outlive this object. Positions passed to the methods
    // count from 0 at `from`, unlike those of stretch_against_rest.
    const std::vector<double>& logs;
    std::size_t from;
    std::size_t n;
    double mean;
    std::vector<double> sums;

    scored_series(const std::vector<double>& series, std::size_t first, std::size_t count)
        : logs(series),
          from(first),
          n(count),
          mean(std::accumulate(series.begin() + static_cast<std::ptrdiff_t>(first),
                               series.begin() + static_cast<std::ptrdiff_t>(first + count), 0.0) /
               static_cast<double>(count)),
          sums(count + 1, 0.0) {
        for (std::size_t i = 0; i < n; ++i) {
            sums[i + 1] = sums[i] + (logs[from + i] - mean);
        }
    }

    // Constant time for any partition, which makes trying them all affordable. Centred values -1,
    // -1, 1, 1 score 2^2 / (2 × 2) = 1 when cut in the middle and 1/3 when cut after the third.
    // Both parts must have a run.
    double score(std::size_t a, std::size_t b) const {
        const double inside = sums[b] - sums[a];
        const auto m = static_cast<double>(b - a);
        return inside * inside / (m * (static_cast<double>(n) - m));
    }

    double p_of(std::size_t a, std::size_t b) const {
        return stretch_against_rest(logs, {from, from + n}, {from + a, from + b}, 0.5).p_value;
    }

    // A partition whose smaller part is short is taken only when every run of that part lies
    // on its side of the midpoint between the two parts' means: one outlying run beside a
    // plain one is no stretch of a new level, however large the t the pair makes. A longer
    // part's mean is moved little by one run, and noise alone puts some of its runs across.
    bool wholly_beyond(std::size_t a, std::size_t b) const {
        if (std::min(b - a, n - (b - a)) > short_part) {
            return true;
        }
        const auto m = static_cast<double>(b - a);
        const double inside = (sums[b] - sums[a]) / m;
        // The centred values sum to 0, so the rest's sum is the stretch's negated.
        const double around = -(sums[b] - sums[a]) / (static_cast<double>(n) - m);
        const double middle = (inside + around) / 2;
        const bool stretch_smaller = 2 * (b - a) <= n;
        const double side = (stretch_smaller ? inside : around) > middle ? 1 : -1;
        for (std::size_t i = 0; i < n; ++i) {
            // Only runs of the smaller part are checked, the stretch when both are equal, and one
            // exactly on the midpoint fails. A pair at 0 and 0.4 beside runs at 0 has its midpoint
            // at 0.1, so the run at 0 rejects it.
            if ((i >= a && i < b) == stretch_smaller && !(side * (logs[from + i] - mean - middle) > 0)) {
                return false;
            }
        }
        return true;
    }
};

// The best of one kind of partition: [first, last) against the rest, of `tried`; its score
// below 0 when none could be taken.
struct best_partition {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t tried = 0;
    double score = -1;

    void consider(const scored_series& series, std::size_t a, std::size_t b) {
        // Counted before any test, since a partition turned down was still looked at and has to be
        // paid for.
        ++tried;
        // The pass over the runs comes last, only for a score that would win. Among equal scores
        // the earliest partition stays.
        if (series.score(a, b) > score && series.wholly_beyond(a, b)) {
            score = series.score(a, b);
            first = a;
            last = b;
        }
    }
};

best_partition best_split(const scored_series& series) {
    best_partition best;
    // A valid place to report when no split is taken; largest_shift then gives it p-value 1.
    best.first = runs_each_side;
    best.last = series.n;
    for (std::size_t k = runs_each_side; k + runs_each_side <= series.n; ++k) {
        best.consider(series, k, series.n);
    }
    return best;
}

// The shortest series with room for a return has 2 + 3 + 2 = 7 runs; below that nothing is tried
// and the score stays below 0.
best_partition best_return(const scored_series& series) {
    best_partition best;
    for (std::size_t a = runs_each_side; a + runs_in_a_stretch + runs_each_side <= series.n; ++a) {
        for (std::size_t b = a + runs_in_a_stretch; b + runs_each_side <= series.n; ++b) {
            best.consider(series, a, b);
        }
    }
    return best;
}

}  // namespace

shift_search largest_shift(const std::vector<double>& logs, std::size_t from, std::size_t to) {
    shift_search out;
    const std::size_t n = to - from;
    if (n < 2 * runs_each_side) {
        return out;
    }
    out.searched = true;
    const scored_series series(logs, from, n);
    const best_partition split = best_split(series);
    const best_partition stretch = best_return(series);
    // Weighted Bonferroni: most of alpha for one split, the rest for the many more stretches,
    // so that a plain change is found as surely as with splits alone and a change and a
    // return when it is clear.
    const double split_paid = static_cast<double>(split.tried) / split_weight;
    const double return_paid = static_cast<double>(stretch.tried) / (1 - split_weight);
    const double by_split = split.score < 0 ? 1.0 : series.p_of(split.first, n) * split_paid;
    const double by_return = stretch.score < 0 ? 1.0 : series.p_of(stretch.first, stretch.last) * return_paid;
    // by_split is not cut at 1 here: with no stretch to be had (too few runs), a split paid past
    // 1 must still win over the stretch that is not there.
    const bool a_return = stretch.score >= 0 && by_return < by_split;
    out.split = from + (a_return ? stretch.first : split.first);
    out.end = a_return ? from + stretch.last : to;
    out.splits = split.tried + stretch.tried;
    out.paid = a_return ? return_paid : split_paid;
    out.p_value = std::min(1.0, a_return ? by_return : by_split);
    return out;
}

}  // namespace compare
