// What one run of the benchmark measured, as read back from its result file or transcript.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "state/catalogue.h"

namespace compare {

// The five tests, in the order a run prints their single-thread figures.
using test = test_id;
constexpr std::size_t test_count = static_cast<std::size_t>(::test_count);
constexpr std::array<test, test_count> all_tests{test::file_handling, test::low_write, test::low_read, test::high_read,
                                                 test::high_write};

constexpr std::size_t index(test t) { return static_cast<std::size_t>(t); }

const char* test_key(test t);   // "file_handling", ... : CSV and JSON
const char* test_name(test t);  // "file handling", ... : text and HTML

// The unit a test's rate is shown in: the printed line it is read from.
const char* rate_unit(test t);  // "files/s", "M accesses/s" or "MB/s"

// The work a thread does in one test, in the rate's own terms: spent × rate comes to this
// when every file or byte went through.
double fixed_work(test t);

constexpr double missing = NAN;
inline bool has(double value) { return !std::isnan(value); }

// A test's figures as printed: the time and the rate in its unit. A figure the input did
// not reach stays missing, never 0.
struct time_and_rate {
    double spent = missing;
    double rate = missing;
    bool complete() const { return has(spent) && has(rate); }
};

// One thread's line of a test.
struct thread_line {
    int thread = 0;
    time_and_rate figures;
};

// A test's spread over the team, worked out while reading so that the per-thread lines
// themselves need not be kept.
struct thread_spread {
    std::size_t count = 0;
    double slowest = missing;  // the lowest rate
    double median = missing;
    double fastest = missing;
    double max_over_min = missing;
    double variation = missing;   // standard deviation ÷ mean of the rates
    double team = missing;        // all the team's work ÷ the slowest thread's time
    double sum = missing;         // of the rates as printed
    std::vector<int> stragglers;  // threads below the straggler fraction of the median
};

// What the per-thread view shows of a run; the other views keep none of it, so that a run
// they hold takes a few hundred bytes however large its team.
struct thread_detail {
    std::array<thread_spread, test_count> spread;
    // Only for the charts and JSON: one entry per line, in print order.
    std::array<std::vector<thread_line>, test_count> lines;
};

// Named statistics of a test's spread over the team, in the order every format uses.
struct spread_statistic {
    const char* key;
    const char* name;
    bool in_rate_unit;  // else a plain ratio
    double thread_spread::*member;
};
const std::vector<spread_statistic>& spread_statistics();

// The three figures of a test that the comparison table shows.
enum class kind { single, overall, improvement };
constexpr std::size_t kind_count = 3;
constexpr std::size_t figure_count = kind_count * test_count;

struct figure_id {
    kind of;
    test in;
};
constexpr figure_id figure_at(std::size_t i) {
    return {static_cast<kind>(i / test_count), static_cast<test>(i % test_count)};
}
const char* kind_key(kind k);           // "single", "overall", "improvement"
std::string figure_key(figure_id id);   // "single.file_handling"
std::string figure_name(figure_id id);  // "single file handling"
std::string figure_unit(figure_id id);  // the rate unit, or "x" for an improvement

// One value of a collection's environment.json: its text (a string as it is, a number or
// true/false as JSON writes it), of one of the known keys.
struct environment_value {
    std::string_view key;  // one of the fixed names of state/names.h: a fleet keeps thousands
    std::string text;
    bool is_string = false;
};
using environment = std::vector<environment_value>;

// The value of key in an environment, or nullptr.
const environment_value* value_of(const environment& values, std::string_view key);

// Who served a figure, as a run record says (its served_by): unknown without a record, or
// where the record says nothing of it; mixed only of a group whose runs disagree.
enum class served : unsigned char { unknown, device, page_cache, both, mixed };
const char* served_words(served s);  // "", "device", "page cache", "both", "mixed"

// A figure's latencies as its run record gives them, in nanoseconds: floats, as a fleet may
// hold a hundred thousand records and 7 digits say any latency.
struct latency_quantiles {
    float p50 = missing;
    float p99 = missing;
    float p99_9 = missing;
};
// Of the single and overall figures (an improvement has none), in figure_at's order.
constexpr std::size_t figures_with_latency = 2 * test_count;
using figure_latencies = std::array<latency_quantiles, figures_with_latency>;

struct run {
    std::string path;  // as given, or "-" for standard input
    std::string label;
    double time = missing;      // when it ran, in seconds since the epoch: its collection's, else its own
    double own_time = missing;  // the time the run says itself (its name, a transcript's closing line)
    std::string version;
    int threads = 0;  // as the banner says
    bool transcript = false;
    bool complete = false;
    bool earlier = false;     // of a fleet machine's collection before its newest: its noise only
    bool drive_mode = false;  // its banner is followed by drive mode's line (dunmere-drives --drive)
    std::array<time_and_rate, test_count> single;
    std::array<double, test_count> overall{missing, missing, missing, missing, missing};
    std::array<double, test_count> improvement{missing, missing, missing, missing, missing};
    std::vector<std::string> flags;                // what its figures do not agree on, and what it reported
    std::vector<std::string> notes;                // how it was read, where not as the benchmark wrote it
    environment described;                         // its directory's environment.json: empty without one
    std::array<served, figure_count> served_by{};  // from its run record; unknown without one
    std::unique_ptr<figure_latencies> latency;     // from its run record; none without one
    std::unique_ptr<thread_detail> detail;         // kept when the parse options ask for it

    double figure(figure_id id) const;
    // Empty when the detail was not kept.
    const thread_spread& spread(test t) const;
    const std::vector<thread_line>& thread_lines(test t) const;
};

}  // namespace compare
