#include "compare/judging/same_run.h"

#include <cstring>
#include <unordered_map>

#include "compare/ground/spelling.h"

namespace compare {
namespace {

void append(std::string& key, double value) {
    char bytes[sizeof value];
    // Bytes are compared rather than values, since a NaN is never equal to itself.
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof value);
}

// What two copies of one run share, byte for byte: a missing figure is the same NaN in both.
std::string identity_of(const run& r) {
    std::string key = r.label;
    // The separator keeps label "a" with version "bc" apart from "ab" with "c".
    key += '\0';
    key += r.version;
    key += '\0';
    key += std::to_string(r.threads) + (r.complete ? "c" : "i");
    for (std::size_t f = 0; f < figure_count; ++f) {
        append(key, r.figure(figure_at(f)));
    }
    for (const time_and_rate& single : r.single) {
        append(key, single.spent);
    }
    return key;
}

bool same_time(double a, double b) { return !has(a) || !has(b) || a == b; }

// The time that tells two runs apart: the run's own, where it says one, since the runs of one
// collection share the collection's.
double told_apart_by(const run& r) { return has(r.own_time) ? r.own_time : r.time; }

}  // namespace

counted_once count_each_run_once(std::vector<run>& runs) {
    counted_once notes;
    std::unordered_map<std::string, std::size_t> first_of;  // where the kept copy now stands
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto [found, is_new] = first_of.emplace(identity_of(runs[i]), kept);
        run& earlier = runs[found->second];
        if (!is_new && same_time(told_apart_by(earlier), told_apart_by(runs[i]))) {
            if (notes.said.size() == notes_said) {
                ++notes.more;
            } else {
                notes.said.push_back(runs[i].path == earlier.path
                                         ? printable(runs[i].path, 200) + " is given twice: counted once"
                                         : printable(runs[i].path, 200) + " is the same run as " +
                                               printable(earlier.path, 200) + " (every figure alike): counted once");
            }
            if (!has(earlier.time)) {
                earlier.time = runs[i].time;
                earlier.own_time = runs[i].own_time;
            }
            continue;
        }
        if (kept != i) {
            runs[kept] = std::move(runs[i]);
        }
        ++kept;
    }
    runs.resize(kept);
    return notes;
}

}  // namespace compare
