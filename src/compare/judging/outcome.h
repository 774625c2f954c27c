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

// Why there is nothing to compare, or empty when there is: a fleet whose every machine
// FAILED is still a fleet to show, and runs that could not be read are not "no input".
std::string nothing_to_compare(std::size_t runs, std::size_t machines_without_result, bool fleet, bool anything_failed);

// The runs' differences that refuse the comparison: none when they agree, or when mismatched
// runs are allowed.
std::vector<std::string> refusals(const std::vector<run>& runs, bool allow_mismatch);

// The judging's notes as said: a fleet of copies could say so ten thousand times, so the
// first `notes_said` say what happened and one line how many more there were.
constexpr std::size_t notes_said = 20;
std::vector<std::string> notes_to_say(const std::vector<std::string>& notes);

// The status of an invocation that got as far as writing: exit_error when the output could
// not be written or an input failed on the way (with --keep-going), else what the gate found.
int exit_status(const view_result& r, bool written, bool failed);

}  // namespace compare
