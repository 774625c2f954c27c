/*
 * Collects the distinct thread counts and versions among the runs and turns each disagreement into
 * one sentence, through a single lambda that is handed the value to look at.
 */
#include "compare/judging/mismatch.h"

#include <map>

#include "compare/ground/spelling.h"

namespace compare {

std::vector<std::string> mismatches(const std::vector<run>& runs) {
    std::vector<std::string> found;
    const auto check = [&](const char* what, auto value_of) {
        std::map<std::string, const run*> first_of;
        for (const run& r : runs) {
            const std::string value = value_of(r);
            // A run that gives no value is left out, so it cannot disagree with the others.
            if (!value.empty()) {
                // emplace leaves an existing entry alone, so the first run in order stands for its
                // value.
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
    check("thread count", [](const run& r) { return r.threads > 0 ? std::to_string(r.threads) : std::string(); });
    check("benchmark version", [](const run& r) { return r.version; });
    return found;
}

}  // namespace compare
