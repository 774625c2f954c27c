/*
 * Turns numbers, times, verdicts and raw text into the words that outputs and messages show. Small
 * helpers spell a single number, and the longer sentences are put together from them, so that a
 * ratio or a time reads the same alone or inside a sentence. A missing figure, noise or time
 * becomes "-" before it can reach a number format. The rule texts take their thresholds and counts
 * as arguments, so they state the values the caller passes.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "compare/formats.h"
#include "compare/history.h"

namespace compare {

// As printf's %g spells it (6 significant digits, the C locale), which to_chars promises
// for the general format with a precision, at a fraction of printf's cost.
std::string printed_number(double value) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    // to_chars writes no terminating zero, so the string must be bounded by end.ptr.
    return std::string(text, end.ptr);
}

std::string figure_text(double value) { return has(value) ? printed_number(value) : "-"; }

namespace {

// One number in a printf format of a few characters.
std::string printed_as(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string ratio_text(double ratio) { return printed_as("%.3f", ratio); }

std::string change_text(double ratio) { return printed_as("%+.1f %%", (ratio - 1) * 100); }

std::string interval_text(double low, double high) { return ratio_text(low) + "–" + ratio_text(high); }

std::string p_text(double p) { return printed_as("%.2g", p); }

// An alpha of 0.05 gives (1 - 0.05) * 100, "95 %"; %g hides the rounding error of the subtraction
// and drops trailing zeros.
std::string confidence_text(double alpha) { return printed_as("%g %%", (1 - alpha) * 100); }

std::string noise_text(const fleet_figure& figure) {
    if (!has(figure.noise)) {
        return "-";
    }
    // The noise is on the scale of logarithms, and expm1 takes it back to a relative change: 0.1
    // is e^0.1 - 1 = 0.105, shown as "10.5 %".
    return printed_as("%.1f %%", std::expm1(figure.noise) * 100);
}

std::string standout_rule(double threshold, const char* minus) {
    std::ostringstream rule;
    rule << machines_for_standouts
         << " machines or more, one stands out when the modified z-score of its logarithm, |x " << minus
         << " median| / (1.4826 MAD) with the scale never below a floor, the machines' run-to-run noise or"
            " --min-change, is above "
         << threshold << ", and each of its runs is beyond twice the floor";
    return rule.str();
}

// min_change is a fraction and is shown as a per cent: 0.02 reads "2 %". The clause on what was
// tested is made first, because its wording depends on the number of comparisons.
std::string verdict_rule(double alpha, double min_change, std::size_t comparisons) {
    char tested[96];
    // With nothing tested, the sentence gives the runs a side the test needs instead of a
    // correction over 0 figures.
    if (comparisons == 0) {
        std::snprintf(tested, sizeof tested, "the figures tested (none here: the test needs %zu runs a side)",
                      runs_the_test_needs);
    } else {
        std::snprintf(tested, sizeof tested, "the %zu figure%s tested", comparisons, comparisons == 1 ? "" : "s");
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "a figure is slower or faster when Welch's t-test on the logarithms finds it at alpha %g, Holm-"
                  "corrected over %s, and it changed by %g %% or more; otherwise within noise",
                  alpha, tested, min_change * 100);
    return text;
}

std::string history_rule(double alpha, double min_change, std::size_t comparisons, std::size_t permutations,
                         std::size_t runs_needed) {
    char text[800];
    // The arguments must stay in the order and of the types the format names, %zu for the counts
    // and %g for the doubles. runs_each_side goes in twice, for the runs before and the runs after
    // the split.
    std::snprintf(text, sizeof text,
                  "a figure changed when its runs, in time order, split into %zu or more before and %zu or more after"
                  " whose logarithms differ the most for their noise (the largest pooled t over every split), and"
                  " so large a difference at any split comes at alpha %g in up to %zu shufflings of its runs, Holm-"
                  "corrected over the %zu figure%s searched, and the change is %g %% or more; the size and its"
                  " interval are Welch's at that split; otherwise no change. With fewer than %zu runs no order of"
                  " them is rare enough to be called: too few runs",
                  runs_each_side, runs_each_side, alpha, permutations, comparisons, comparisons == 1 ? "" : "s",
                  min_change * 100, runs_needed);
    return text;
}

std::string change_words(const change_point& c, std::size_t runs, std::size_t runs_needed) {
    // Too few runs is settled first, since it is the only answer that needs the counts; the ratio,
    // interval and p-value are read only once a change was found.
    if (c.said == verdict::too_few_runs) {
        return "too few runs (" + std::to_string(runs) + ", " + std::to_string(runs_needed) + " needed)";
    }
    if (!c.changed()) {
        return history_verdict_text(c.said);
    }
    return std::string(verdict_text(c.said)) + " since " + iso_time(c.since) + ": " + ratio_text(c.ratio) + " (" +
           interval_text(c.ratio_low, c.ratio_high) + "), p " + p_text(c.p_value);
}

// The first and last runs give the span, so m.runs must be in time order. A single run shows its
// time twice, and none gives "0 runs" with no dates.
std::string history_span(const machine_history& m) {
    std::string span = std::to_string(m.runs.size()) + (m.runs.size() == 1 ? " run" : " runs");
    if (!m.runs.empty()) {
        span += ", " + iso_time(m.runs.front()->time) + " to " + iso_time(m.runs.back()->time);
    }
    if (m.without_time > 0) {
        span += "; " + std::to_string(m.without_time) + " without a time in UTC, left out";
    }
    return span;
}

std::string iso_time(double seconds) {
    // This must come before the cast: converting a NaN or an infinity to an integer is undefined.
    if (!has(seconds) || !std::isfinite(seconds)) {
        return "-";
    }
    // The cast drops the fraction of a second: 86400.9 gives "1970-01-02T00:00:00Z".
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[40];
    // gmtime_r fills the caller's own parts, where gmtime would share one buffer between threads.
    // It returns null when the year does not fit, and strftime returns 0 when the text does not.
    if (::gmtime_r(&when, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return "-";
    }
    return text;
}

const char* history_verdict_text(verdict v) {
    // There is no default label, so a compiler that checks switches can point out a verdict left
    // unhandled. within_noise and none both end as "no change".
    switch (v) {
        case verdict::slower:
        case verdict::faster:
            return verdict_text(v);
        case verdict::too_few_runs:
            return "too few runs";
        case verdict::within_noise:
        case verdict::none:
            break;
    }
    return "no change";
}

// Taking an unsigned char keeps the result at two hex digits: 0x1b gives \x1b, and a byte such as
// 0xe9 is not sign-extended to eight.
std::string escaped_byte(unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    return escaped;
}

std::string shown(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text) {
        // The limit counts characters written, not read, and is tested before each one. An escape
        // is therefore never cut in the middle, but may run up to three past the limit before the
        // dots are added. A text that ends just at the limit gets no dots.
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            // Bytes are handled one at a time, so a UTF-8 character past ASCII shows as several
            // escapes: é becomes \xc3\xa9.
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += escaped_byte(byte);
        } else {
            out += c;
        }
    }
    return out;
}

// The third value of an entry chooses between the test's rate unit and a plain ratio, and the last
// says which field of thread_spread to read.
const std::vector<spread_statistic>& spread_statistics() {
    static const std::vector<spread_statistic> statistics = {
        {"slowest", "slowest", true, &thread_spread::slowest},
        {"median", "median", true, &thread_spread::median},
        {"fastest", "fastest", true, &thread_spread::fastest},
        {"max_over_min", "max/min", false, &thread_spread::max_over_min},
        {"variation", "CV", false, &thread_spread::variation},
        {"team", "team", true, &thread_spread::team},
    };
    return statistics;
}

}  // namespace compare
