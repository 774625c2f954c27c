// Reads a result file or a console transcript back into a run, by the same line
// definitions the benchmark prints from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "compare/ground/run.h"
#include "compare/reading/parse_options.h"

namespace compare {

// Where the input stopped fitting: "expected <expected>, found <found>" at a line, 1-based.
struct parse_error {
    std::size_t line = 0;
    std::string expected;
    std::string found;
};

// Fills `out` (whose path and label the caller sets; a transcript's time is read from its
// closing line, a result file's from its path by the caller) and returns true, or returns false
// with `error` set. An input that ends early is a run all the same, marked incomplete.
bool parse_run(std::string_view text, const parse_options& options, run& out, parse_error& error);

}  // namespace compare
