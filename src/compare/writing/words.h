// The sentences the writers share: each view's rule, a history's words for a change, and
// why the gate could not decide. Standard error says the last in the tool's own name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "compare/judging/fleet.h"
#include "compare/judging/history.h"
#include "compare/judging/mismatch.h"
#include "compare/judging/table.h"

namespace compare {

// The run-to-run noise of a fleet's machines, as a per cent; "-" when no machine had runs
// enough to show it.
std::string noise_text(const fleet_figure& figure);

// The rule a fleet's stand-outs follow, in one short line (the manual page has it in full).
std::string standout_rule(double threshold);

// The rule a table's verdicts follow, in one sentence, for the text and the page.
std::string verdict_rule(double alpha, double min_change, std::size_t comparisons);

// The table's interval column: "99.7 % CI" when every figure was tested at one level.
std::string interval_heading(const table_view& table);

// The answer in a line per group against the baseline: how many figures changed, which and by
// how much, and what those within noise could have hidden.
std::vector<std::string> answer_lines(const table_view& table);

// The mark a figure's row bears for who served it, by the runs' records: " (cache)" for the
// page cache, " (mixed)" where runs differ, nothing else; and the lines that say what the
// marks shown mean, none when no row bears one.
std::string served_mark(served s);
std::vector<std::string> served_legend(const std::array<served, figure_count>& figures);

// The rule a history's changes follow, in one short line, for the text and the page.
std::string history_rule(double alpha, double min_change, std::size_t comparisons);

// What a history says of a figure's changes, in time order: "slower since
// 2026-11-16T03:00:00Z: 0.853 (0.822–0.886), p 0.0012; faster since ...", "no change found;
// its runs find 43 %" (the smallest change its best split finds 8 times in 10),
// "too few runs (3, 4 needed)".
std::string change_words(const figure_history& h);
// When the groups' environments differ in what a comparison is often about (file system,
// kernel, device model, mount options): the line that says each group's value; else empty.
std::string environment_difference(const table_view& table);

// "kernel 6.1.0-13-amd64 → 6.1.0-15-amd64, filesystem ext4 → xfs": each value escaped and
// cut to a readable length.
std::string environment_words(const std::vector<environment_change>& changes);

// A machine's runs in a history: "12 runs, 2026-06-01T03:00:00Z to 2026-08-17T03:00:00Z; 1
// without a time in UTC, left out".
std::string history_span(const machine_history& m);

// The gate's state of a figure, as JSON and CSV name it: "below", "not below", "unshown";
// "" when it was not gated.
const char* gate_text(gate_finding found);

// A table's verdict on a figure as the text and the page write it: "slower", "slower BELOW",
// "missing BELOW" for a figure the group lacks; "" when there is none.
std::string table_words(const against_baseline& a);

// The line a view's header gives the runs' mode: none for the benchmark's own runs alone.
std::string modes_line(run_modes modes);

// The terminal colour of a tone: "31" worse, "32" better, "1;31" below; none when the same.
const char* tone_colour(tone t);

}  // namespace compare
