// Reads a result file or a console transcript back into a run, by the same line
// definitions the benchmark prints from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "compare/run.h"

namespace compare {

struct parse_options {
    bool keep_thread_spread = false;  // the per-thread view's figures of each test
    bool keep_thread_lines = false;   // and every thread's line, for its charts
    double straggler_fraction = 0.8;  // a thread slower than this × the median is a straggler
};

// Where the input stopped fitting: "expected <expected>, found <found>" at a line, 1-based.
struct parse_error {
    std::size_t line = 0;
    std::string expected;
    std::string found;
};

// When a run named by its result file ran: the name holds the zone and the asctime text
// ("... @ UTC time Fri Dec 18 22:55:09 2026"), in the path or in a transcript's closing
// line. Only a time in UTC (or GMT) says an instant; in any other zone the abbreviation is
// ambiguous (CST is three zones), so it is missing.
double time_in_result_name(std::string_view text);

// Fills `out` (whose path and label the caller sets; a transcript's time is read from its
// closing line, a result file's from its path by the caller) and returns true, or returns false
// with `error` set. An input that ends early is a run all the same, marked incomplete.
bool parse_run(std::string_view text, const parse_options& options, run& out, parse_error& error);

}  // namespace compare
