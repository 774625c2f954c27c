// Reads and parses every input into a run, on a few threads when there are many; what is
// found and said is the same, in the same order, as with one.
#pragma once

#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/reading/parse_options.h"
#include "compare/reading/walk.h"

namespace compare {

// An input that could not be read or does not fit: the line that says so on standard error.
struct read_failure {
    std::size_t input = 0;  // its place among the sources
    std::string message;    // "<path>: <why>" for an input not read, "<path>:<line>: expected ..." else
    bool unread = false;    // the first kind, which the tool says in its own name
};

struct read_runs_result {
    std::vector<run> runs;               // the inputs that were read, in the order of the sources
    std::vector<read_failure> failures;  // in the order of the sources
    std::vector<std::string> notes;      // environment.json files that could not be read as such
};

// The sources' paths and labels move into the runs; the rest of each source stays.
read_runs_result read_runs(std::vector<source>& sources, const parse_options& options);

}  // namespace compare
