// Each writer on small runs: what it must escape, what its format promises, and the table
// of writers that --format, --help and the dispatch read.
#include <gtest/gtest.h>

#include "compare/writing/writers.h"
#include "runs.h"

namespace compare {
namespace {}  // namespace
}  // namespace compare
