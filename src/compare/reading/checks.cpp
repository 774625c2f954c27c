/*
 * Holds a run's printed figures against one another and appends a sentence to the run's flags
 * where they disagree; nothing is returned. Values are compared through agrees, with a tolerance
 * chosen by how many rounded figures take part, and where spells the place. finish_run goes
 * through the tests in order and hands spread and lines to the detail last.
 */
#include "compare/reading/checks.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "compare/ground/spelling.h"
#include "compare/ground/stats.h"

namespace compare {
namespace {

// Relative agreement of two printed figures, each rounded to 6 significant digits.
bool agrees(double a, double b, double tolerance) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    // Left to the formula below, an infinite figure would agree with a finite one (infinity <=
    // infinity), and two equal infinities would not, their difference being nan.
    if (std::isinf(a) || std::isinf(b)) {
        return a == b;
    }
    return std::fabs(a - b) <= tolerance * std::max(std::fabs(a), std::fabs(b));
}
// Rounding to 6 digits shifts a figure by at most 5e-6 of itself, so two can differ by about 1e-5,
// and a product of two against a third by about 1.5e-5, which 2e-5 covers.
constexpr double one_rounding = 1e-5;   // two 6-digit figures against each other
constexpr double two_roundings = 2e-5;  // a product or quotient of two against a third

// Spelt only for a flag: a run has a line per thread and test, and most agree.
std::string where(const figure_place& place) {
    switch (place.scope) {
        case block_scope::single:
            return std::string("single ") + test_name(place.in);
        case block_scope::thread:
            return "thread " + std::to_string(place.thread) + " " + test_name(place.in);
        default:
            return std::string("overall ") + test_name(place.in);
    }
}

// Multiplies the work back out of time and rate: 2 s at a rate of 50 is 100, flagged unless the
// test's fixed amount matches.
void check_work(run& out, const figure_place& place, const time_and_rate& r) {
    const double work = r.spent * r.rate;
    const test t = place.in;
    if (!agrees(work, fixed_work(t), two_roundings)) {
        // An infinite time at a rate of 0 (or a NaN) multiplies to no amount at all.
        const std::string done = std::isnan(work) ? "no amount of work" : printed_number(work);
        out.flags.push_back(where(place) + ": " + printed_number(r.spent) + " s at " + printed_number(r.rate) + " " +
                            rate_unit(t) + " is " + done + ", not the test's " + printed_number(fixed_work(t)));
    }
}

}  // namespace

void check_is_number(run& out, const figure_place& place, bool improvement, double value) {
    if (std::isnan(value)) {
        out.flags.push_back((improvement ? std::string("improvement ") + test_name(place.in) : where(place)) +
                            ": printed as nan");
    }
}

// For 100 millions the expected figure is 100000000 / 1048576 = 95.3674.
void check_megabytes(run& out, const figure_place& place, double megabytes, double millions) {
    const double expected = millions * 1e6 / static_cast<double>(mebibyte);
    if (!agrees(megabytes, expected, one_rounding)) {
        out.flags.push_back(where(place) + ": " + printed_number(millions) + " millions a second is " +
                            printed_number(expected) + " MB/s, printed " + printed_number(megabytes));
    }
}

void check_team(run& out, const char* block_name, std::vector<int>& seen) {
    if (static_cast<int>(seen.size()) != out.threads) {
        out.flags.push_back("Thread(s): " + std::to_string(out.threads) + ", but " + std::to_string(seen.size()) +
                            " threads printed " + block_name);
    }
    // Sorting puts equal numbers side by side. With a banner of 4 and seen {5, 1, 0, 1} the count
    // fits, but the sorted 0, 1, 1, 5 shows thread 1 twice and 5 outside a team numbered 0 to 3.
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (i > 0 && seen[i] == seen[i - 1]) {
            out.flags.push_back("thread " + std::to_string(seen[i]) + " printed " + block_name + " twice");
        } else if (seen[i] >= static_cast<int>(seen.size())) {
            out.flags.push_back("thread " + std::to_string(seen[i]) + " printed " + block_name + " in a team of " +
                                std::to_string(seen.size()));
        }
    }
}

void finish_run(run& out, std::array<std::vector<thread_line>, test_count>& thread_lines,
                const parse_options& options) {
    if (options.keep_thread_spread || options.keep_thread_lines) {
        out.detail = std::make_unique<thread_detail>();
    }
    for (const test t : all_tests) {
        const std::size_t i = index(t);
        const time_and_rate& single = out.single[i];
        if (single.complete()) {
            check_work(out, {block_scope::single, t, -1}, single);
        }
        std::vector<thread_line>& lines = thread_lines[i];
        for (const thread_line& thread : lines) {
            check_work(out, {block_scope::thread, t, thread.thread}, thread.figures);
        }
        // Taken while the lines are still here, since they may be moved into the detail below; its
        // sum is what the printed overall is checked against.
        thread_spread spread = spread_of(lines, options.straggler_fraction);
        if (has(out.overall[i]) && !lines.empty() && !agrees(out.overall[i], spread.sum, one_rounding)) {
            out.flags.push_back(std::string("overall ") + test_name(t) + ": " + printed_number(out.overall[i]) +
                                " printed, the threads' lines sum to " + printed_number(spread.sum));
        }
        if (has(out.improvement[i]) && has(out.overall[i]) && has(single.rate)) {
            // An overall of 400 over a single of 100 is 4, so a printed 4.1 is flagged.
            const double ratio = out.overall[i] / single.rate;
            if (!agrees(out.improvement[i], ratio, two_roundings)) {
                out.flags.push_back(std::string("improvement ") + test_name(t) + ": " +
                                    printed_number(out.improvement[i]) + " printed, overall ÷ single is " +
                                    printed_number(ratio));
            }
        }
        if (out.detail) {
            out.detail->spread[i] = std::move(spread);
            if (options.keep_thread_lines) {
                out.detail->lines[i] = std::move(lines);
            }
        }
    }
}

}  // namespace compare
