// One run is counted once: the same path given twice, two copies of one file, or a result
// file beside its own console transcript are one run, not two that agree to the last digit.
#pragma once

#include <string>
#include <vector>

#include "compare/ground/run.h"

namespace compare {

// Within a label, a run whose every printed figure (the fifteen, the single-thread times),
// team, version and completeness are an earlier run's, at the same time or with one of the
// two untimed, is that run again: it is dropped. A sentence for each says which: a fleet of
// copies could say so a hundred thousand times, so the first `notes_said` are kept, and the
// rest counted.
constexpr std::size_t notes_said = 20;
struct counted_once {
    std::vector<std::string> said;
    std::size_t more = 0;  // the runs counted once beyond those said
};
counted_once count_each_run_once(std::vector<run>& runs);

}  // namespace compare
