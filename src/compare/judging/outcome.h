// What an invocation comes to, decided from what the reading and the judging found: when it
// stops, what it says, and the status it exits with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/judging/judge.h"

namespace compare {

// The exit statuses beside 0.
constexpr int exit_below = 1;      // --fail-below found a figure surely below it
constexpr int exit_error = 2;      // an input that does not fit, runs that cannot be compared, a usage error
constexpr int exit_undecided = 3;  // nothing below --fail-below, but too few runs to decide

// A line for standard error: after the tool's name, or as it stands (a reading's message that
// names its place already).
struct said_line {
    std::string text;
    bool named = true;
};

// What a stage of the reading comes to: what it says, whether an input failed (status 2 in
// the end, whatever else) and whether the invocation stops here: without --keep-going, at the
// first input that failed, having said it alone.
struct stage_outcome {
    std::vector<said_line> said;
    bool failed = false;
    bool stop = false;
};

// The search: the paths that could not be searched or are not there.
stage_outcome after_search(const found_inputs& found, bool keep_going);

// The reading: the invocation's failures, then those beside runs that were read, the search's
// and the reading's notes, the files passed over, and each run's own notes.
stage_outcome after_reading(const read_runs_result& read, const sorted_failures& failures, const found_inputs& found,
                            bool keep_going);

// A fleet machine's earlier weeks are its noise, never its figures or a run to compare: they
// go from r.runs to r.earlier.
void set_earlier_apart(view_result& r);

// Why there is nothing to compare, or empty when there is: a fleet whose every machine
// FAILED is still a fleet to show, and runs that could not be read are not "no input".
std::string nothing_to_compare(std::size_t runs, std::size_t machines_without_result, bool fleet, bool anything_failed);

// The runs' differences that refuse the comparison: none when they agree, or when mismatched
// runs are allowed.
std::vector<std::string> refusals(const std::vector<run>& runs, bool allow_mismatch);

// The judging's notes as said: those kept, and one line how many more there were.
std::vector<std::string> notes_to_say(const counted_once& notes);

// The status of an invocation that got as far as writing: exit_error when the output could
// not be written or an input failed on the way (with --keep-going), else what the gate found.
int exit_status(const view_result& r, bool written, bool failed);

}  // namespace compare
