// Runs of different team sizes, versions or modes measure different things.
#pragma once

#include <string>
#include <vector>

#include "compare/ground/run.h"

namespace compare {

// A sentence for each of the three the runs differ in, naming the first run of each value;
// none when they agree.
std::vector<std::string> mismatches(const std::vector<run>& runs);

// The modes of the runs compared: the benchmark's own, drive mode's, or both (allowed).
enum class run_modes { default_only, drive_only, mixed };
run_modes modes_of(const std::vector<run>& runs);
const char* modes_key(run_modes m);  // "default", "drive", "mixed"

}  // namespace compare
