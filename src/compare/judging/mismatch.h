// Runs of different team sizes or versions measure different things.
#pragma once

#include <string>
#include <vector>

#include "compare/ground/run.h"

namespace compare {

// A sentence for each of the two the runs differ in, naming the first run of each value;
// none when they agree.
std::vector<std::string> mismatches(const std::vector<run>& runs);

}  // namespace compare
