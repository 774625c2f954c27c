/*
 * Gives tests, kinds and figures their keys, names and units, and looks up a run's figures,
 * per-thread detail and environment values. What depends on the test comes from its entry, and a
 * figure's key or name puts the kind's word before the test's. Per-thread detail reads as empty
 * when the run kept none, so callers need not test for it.
 */
#include "compare/ground/run.h"

namespace compare {

const char* test_key(test t) { return entry_of(t).key; }

const char* test_name(test t) { return entry_of(t).name; }

const char* rate_unit(test t) { return entry_of(t).rate_unit; }

// The division brings the work into the rate's unit, so that it compares with spent × rate.
double fixed_work(test t) { return entry_of(t).work / entry_of(t).rate_divisor; }

const char* kind_key(kind k) {
    // Indexed by the enumerator's value, so the order must follow kind's: improvement is 2, the
    // third word.
    constexpr const char* keys[kind_count] = {"single", "overall", "improvement"};
    return keys[static_cast<std::size_t>(k)];
}

std::string figure_key(figure_id id) { return std::string(kind_key(id.of)) + "." + test_key(id.in); }

std::string figure_name(figure_id id) { return std::string(kind_key(id.of)) + " " + test_name(id.in); }

const char* served_words(served s) {
    constexpr const char* words[] = {"", "device", "page cache", "both", "mixed"};
    return words[static_cast<std::size_t>(s)];
}

std::string figure_unit(figure_id id) { return id.of == kind::improvement ? "x" : rate_unit(id.in); }

const thread_spread& run::spread(test t) const {
    // Static, since a reference to it is returned: its count is 0 and its figures are missing.
    static const thread_spread none;
    if (!detail) {
        return none;
    }
    return detail->spread[index(t)];
}

const std::vector<thread_line>& run::thread_lines(test t) const {
    static const std::vector<thread_line> none;
    if (!detail) {
        return none;
    }
    return detail->lines[index(t)];
}

double run::figure(figure_id id) const {
    const std::size_t i = index(id.in);
    switch (id.of) {
        case kind::single:
            return single[i].rate;
        case kind::overall:
            return overall[i];
        default:
            return improvement[i];
    }
}

const std::vector<spread_statistic>& spread_statistics() {
    static const std::vector<spread_statistic> statistics = {
        {"slowest", "slowest", true, &thread_spread::slowest},
        {"median", "median", true, &thread_spread::median},
        {"fastest", "fastest", true, &thread_spread::fastest},
        {"max_over_min", "max/min", false, &thread_spread::max_over_min},
        {"variation", "CV", false, &thread_spread::variation},
        {"team", "team", true, &thread_spread::team},
    };
    return statistics;
}

// A linear search that stops at the first match; the pointer is into `values` and lasts only as
// long as that element stays in place.
const environment_value* value_of(const environment& values, std::string_view key) {
    for (const environment_value& v : values) {
        if (v.key == key) {
            return &v;
        }
    }
    return nullptr;
}

}  // namespace compare
