/*
 * Turns a test, a kind or a pair of the two into the words, units and numbers that stand for it.
 * Keys and names are table lookups by enum position, and the figure_ functions join a kind's part
 * to a test's part, so both halves of a figure's name come from one place.
 */
#include "compare/run.h"

#include "state/names.h"

namespace compare {

const char* test_key(test t) {
    // Picked by position, so the order must follow index(t); an entry left out when test_count
    // grows would be a null pointer, not a compile error.
    constexpr const char* keys[test_count] = {"file_handling", "low_write", "low_read", "high_read", "high_write"};
    return keys[index(t)];
}

const char* test_name(test t) {
    constexpr const char* names[test_count] = {"file handling", "low-speed write", "low-speed read", "high-speed read",
                                               "high-speed write"};
    return names[index(t)];
}

// Low-speed rates are read from their "Millions Accesses/sec." line, high-speed ones from
// "MB/sec.": the unit a user judges each by.
const char* rate_unit(test t) {
    switch (t) {
        case test::file_handling:
            return "files/s";
        case test::low_write:
        case test::low_read:
            return "M accesses/s";
        default:
            return "MB/s";
    }
}

// The work is in the same unit as rate_unit's numerator, so dividing it by a rate gives seconds;
// an MB here is 1048576 bytes, making 104857600 bytes 100.
double fixed_work(test t) {
    switch (t) {
        case test::file_handling:
            return static_cast<double>(files_per_test);
        case test::low_write:
        case test::low_read:
            return static_cast<double>(low_accesses_per_test) / 1e6;
        default:
            return static_cast<double>(high_bytes_per_test) / 1048576.0;
    }
}

const char* kind_key(kind k) {
    constexpr const char* keys[kind_count] = {"single", "overall", "improvement"};
    return keys[static_cast<std::size_t>(k)];
}

// For example, overall and low_read give "overall.low_read", where figure_name gives "overall
// low-speed read".
std::string figure_key(figure_id id) { return std::string(kind_key(id.of)) + "." + test_key(id.in); }

std::string figure_name(figure_id id) { return std::string(kind_key(id.of)) + " " + test_name(id.in); }

// An improvement is a ratio, so it has the same unit whatever the test.
std::string figure_unit(figure_id id) { return id.of == kind::improvement ? "x" : rate_unit(id.in); }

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

}  // namespace compare
