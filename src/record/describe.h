// --describe: the environment a run measures in, as one JSON object on standard output.
// It reads /proc, /sys and /etc/os-release, each file bounded, and opens nothing in the
// current directory but the directory itself: nothing is written and nothing measured.
#pragma once

#include <ostream>

// Its keys are state/names.h's environment_keys, in their order.
void describe_environment(std::ostream& out);
