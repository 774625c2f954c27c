/*
 * Turns what the search, the reading and the judging found into lines to say, a decision to stop
 * and, last, an exit status. Nothing is printed here and no state is kept between calls: results
 * are returned, except by set_earlier_apart, which changes the view_result it is given.
 */
#include "compare/judging/outcome.h"

#include <algorithm>
#include <iterator>

#include "compare/ground/spelling.h"
#include "compare/judging/mismatch.h"

namespace compare {

stage_outcome after_search(const found_inputs& found, bool keep_going) {
    stage_outcome out;
    for (const std::string& error : found.errors) {
        out.said.push_back({printable(error, 400)});
        out.failed = true;
    }
    // By now every error of the search is in said, even when the invocation stops here;
    // after_reading instead returns at its first failure.
    out.stop = out.failed && !keep_going;
    return out;
}

stage_outcome after_reading(const read_runs_result& read, const sorted_failures& failures, const found_inputs& found,
                            bool keep_going) {
    stage_outcome out;
    for (const read_failure* f : failures.errors) {
        out.said.push_back({f->message, f->unread});
        out.failed = true;
        if (!keep_going) {
            out.stop = true;
            return out;
        }
    }
    // These do not set failed, so a machine compared on its other runs does not bring the exit
    // status to exit_error.
    for (const read_failure* f : failures.beside_runs) {
        out.said.push_back({f->message, f->unread});
    }
    for (const std::string& note : found.notes) {
        out.said.push_back({printable(note, 400)});
    }
    for (const std::string& note : read.notes) {
        out.said.push_back({note});
    }
    if (found.passed_over > 0) {
        out.said.push_back({std::to_string(found.passed_over) + (found.passed_over == 1 ? " file" : " files") +
                            " passed over that do not begin with the benchmark's banner, in directories whose runs "
                            "are not named as the benchmark names them"});
    }
    for (const run& one : read.runs) {
        for (const std::string& note : one.notes) {
            out.said.push_back({printable(one.path, 400) + ": " + note});
        }
    }
    return out;
}

void set_earlier_apart(view_result& r) {
    // The stable partition keeps the order of the runs within both halves; the iterator it returns
    // marks the first earlier run.
    const auto earlier = std::stable_partition(r.runs.begin(), r.runs.end(), [](const run& x) { return !x.earlier; });
    r.earlier.assign(std::make_move_iterator(earlier), std::make_move_iterator(r.runs.end()));
    // The tail holds moved-from runs by now, so it must be erased before r.runs is read again, and
    // only after the move.
    r.runs.erase(earlier, r.runs.end());
}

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

std::vector<std::string> notes_to_say(const counted_once& notes) {
    std::vector<std::string> said = notes.said;
    if (notes.more > 0) {
        // With 5 notes kept and more at 3, six lines are said.
        said.push_back("and " + std::to_string(notes.more) + " more runs counted once");
    }
    return said;
}

int exit_status(const view_result& r, bool written, bool failed) {
    // An error outranks whatever the gate found. The order of the two tests after it does not
    // matter for a result from judge, which sets undecided only when below_threshold is false.
    if (!written || failed) {
        return exit_error;
    }
    if (r.undecided) {
        return exit_undecided;
    }
    return r.below_threshold ? exit_below : 0;
}

}  // namespace compare
