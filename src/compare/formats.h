// How figures and texts are spelt in every output and message: the writers and the parser
// share these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compare/run.h"
#include "compare/views.h"

namespace compare {

// A number as the benchmark prints it: the stream's default form, 6 significant digits.
std::string printed_number(double value);

// A figure as the views show it: printed so, or "-" when missing.
std::string figure_text(double value);

// A ratio to the baseline as the views show it ("0.953"), and the change it is ("-4.7 %").
std::string ratio_text(double ratio);
std::string change_text(double ratio);

// An interval of ratios ("0.912–0.987"), a p-value to two digits ("0.0031"), and the
// confidence level 1 - alpha as a per cent ("95 %").
std::string interval_text(double low, double high);
std::string p_text(double p);
std::string confidence_text(double alpha);

// The run-to-run noise of a fleet's machines, as a per cent; "-" when no machine had runs
// enough to show it.
std::string noise_text(const fleet_figure& figure);

// The rule a fleet's stand-outs follow, from the number of machines it needs on; `minus` is
// the sign's spelling (the page has a typographic one).
std::string standout_rule(double threshold, const char* minus);

// The rule a table's verdicts follow, in one sentence, for the text and the page.
std::string verdict_rule(double alpha, double min_change, std::size_t comparisons);

// The rule a history's changes follow, in one sentence, for the text and the page.
std::string history_rule(double alpha, double min_change, std::size_t comparisons, std::size_t permutations,
                         std::size_t runs_needed);

// A time as ISO 8601 in UTC, "2026-11-16T03:00:00Z"; "-" when missing.
std::string iso_time(double seconds);

// A history's word for a figure: "slower", "faster", "too few runs" or "no change".
const char* history_verdict_text(verdict v);

// What a history says of a figure's change: "slower since 2026-11-16T03:00:00Z: 0.853
// (0.822–0.886), p 0.0012", "no change", "too few runs (3, 4 needed)".
struct change_point;
std::string change_words(const change_point& c, std::size_t runs, std::size_t runs_needed);

// A machine's runs in a history: "12 runs, 2026-06-01T03:00:00Z to 2026-08-17T03:00:00Z; 1
// without a time in UTC, left out".
struct machine_history;
std::string history_span(const machine_history& m);

// One byte as \xNN, the spelling of a byte that must not reach a terminal or a cell raw.
std::string escaped_byte(unsigned char byte);

// A line as it may be shown in one line of a message: control bytes and bytes past ASCII
// as \n, \t or \xNN, and at most `limit` characters of it.
std::string shown(std::string_view text, std::size_t limit = 80);

// Named statistics of a test's spread over the team, in the order every format uses.
struct spread_statistic {
    const char* key;
    const char* name;
    bool in_rate_unit;  // else a plain ratio
    double thread_spread::*member;
};
const std::vector<spread_statistic>& spread_statistics();

}  // namespace compare
