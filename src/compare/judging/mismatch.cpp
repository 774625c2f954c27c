/*
 * Finds where runs disagree on thread count, version or mode and writes one sentence for each
 * disagreement, and sums up which modes a set of runs holds. The runs are only read, and are
 * pointed to while a sentence is built.
 */
#include "compare/judging/mismatch.h"

#include <algorithm>
#include <map>

#include "compare/ground/spelling.h"

namespace compare {

std::vector<std::string> mismatches(const std::vector<run>& runs) {
    std::vector<std::string> found;
    const auto check = [&](const char* what, auto value_of) {
        std::map<std::string, const run*> first_of;
        for (const run& r : runs) {
            const std::string value = value_of(r);
            if (!value.empty()) {
                // emplace leaves an entry that is already there, so the run named for a value is
                // the first in the order given. The map sorts values as strings: 16 threads are
                // listed before 8.
                first_of.emplace(value, &r);
            }
        }
        if (first_of.size() > 1) {
            std::string message = std::string("the runs differ in ") + what + ":";
            for (const auto& [value, r] : first_of) {
                message += " " + printable(r->path, 200) + " has " + printable(value, 200) + ";";
            }
            found.push_back(message + " --allow-mismatch compares them all the same");
        }
    };
    // A count of 0 becomes an empty string, which check skips: runs of 8, 0 and 8 threads agree.
    check("thread count", [](const run& r) { return r.threads > 0 ? std::to_string(r.threads) : std::string(); });
    check("benchmark version", [](const run& r) { return r.version; });
    check("mode", [](const run& r) { return std::string(r.drive_mode ? "drive mode" : "the default mode"); });
    return found;
}

run_modes modes_of(const std::vector<run>& runs) {
    const auto drive =
        static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), [](const run& r) { return r.drive_mode; }));
    // Zero is tested first, so no runs at all, where both counts are 0, gives default_only.
    return drive == 0 ? run_modes::default_only : drive == runs.size() ? run_modes::drive_only : run_modes::mixed;
}

const char* modes_key(run_modes m) {
    switch (m) {
        case run_modes::drive_only:
            return "drive";
        case run_modes::mixed:
            return "mixed";
        case run_modes::default_only:
            break;
    }
    return "default";
}

}  // namespace compare
