// The environment.json a collection keeps beside its runs (dunmere-drives --describe), read
// as untrusted as the runs are: bounded, a regular file never reached through a link, only
// the known keys of scalar values kept.
#pragma once

#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/reading/directories.h"

namespace compare {

// The largest environment.json read: a description is under 2 KiB.
constexpr std::size_t largest_environment = std::size_t{64} << 10;
// The longest value of a description kept, in characters; a longer one is cut there and ends
// in "...". A real one is a path or a model name; 10,000 machines of 64 KiB values would
// otherwise make every view of a fleet gigabytes of them.
constexpr std::size_t longest_environment_value = 200;

// Each run's `described` from the environment.json in its directory, each file read once
// however many runs share it; a file that cannot be read as a description gives a note (its
// path and why) and leaves its runs as without one.
// grouped: the runs by their directories (group_by_directory).
void read_environments(std::vector<run>& runs, const runs_by_directory& grouped, std::vector<std::string>& notes);

}  // namespace compare
