/*
 * Plain decisions on values handed in: they return text or a status and leave the printing and
 * stopping to the caller.
 */
#include "compare/judging/outcome.h"

#include "compare/judging/mismatch.h"

namespace compare {

std::string nothing_to_compare(std::size_t runs, std::size_t machines_without_result, bool fleet,
                               bool anything_failed) {
    if (runs > 0 || (fleet && machines_without_result > 0)) {
        return "";
    }
    return anything_failed ? "no run to compare" : "no input given (see --help)";
}

std::vector<std::string> refusals(const std::vector<run>& runs, bool allow_mismatch) {
    return allow_mismatch ? std::vector<std::string>() : mismatches(runs);
}

std::vector<std::string> notes_to_say(const std::vector<std::string>& notes) {
    // Of 25 notes the first 20 are copied and the closing line counts 5 more; exactly 20 get no
    // such line.
    std::vector<std::string> said(notes.begin(), notes.size() > notes_said ? notes.begin() + notes_said : notes.end());
    if (notes.size() > notes_said) {
        said.push_back("and " + std::to_string(notes.size() - notes_said) + " more runs counted once");
    }
    return said;
}

int exit_status(const view_result& r, bool written, bool failed) {
    if (!written || failed) {
        return exit_error;
    }
    // The order of these two hides nothing, since judge sets undecided only where below_threshold
    // is false.
    if (r.undecided) {
        return exit_undecided;
    }
    return r.below_threshold ? exit_below : 0;
}

}  // namespace compare
