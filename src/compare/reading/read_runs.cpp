#include "compare/reading/read_runs.h"

#include <sstream>

#include "compare/ground/in_parallel.h"
#include "compare/ground/spelling.h"
#include "compare/reading/bounded_read.h"
#include "compare/reading/directories.h"
#include "compare/reading/environment.h"
#include "compare/reading/parse.h"
#include "compare/reading/record.h"
#include "compare/reading/result_name.h"

namespace compare {
namespace {

// One input into its run, or into why there is none (no message: read).
void read_one(source& s, const parse_options& options, std::string& buffer, run& one, read_failure& failure) {
    std::string error;
    parse_error at;
    if (!read_whole(s.path, buffer, error, s.walked)) {
        failure.message = printable(s.path, 400) + ": " + error;
        failure.unread = true;
        return;
    }
    if (!parse_run(buffer, options, one, at)) {
        std::ostringstream message;
        message << printable(s.path, 400) << ':' << at.line << ": expected " << at.expected << ", found " << at.found;
        failure.message = message.str();
        return;
    }
    one.path = std::move(s.path);
    one.label = std::move(s.label);
    one.earlier = s.earlier;
    // A collection's name dates its runs, in UTC, whatever they say themselves: a result
    // file's name holds the local time of its run, and a transcript's closing line the time
    // it was written.
    if (!has(one.time)) {
        one.time = time_in_result_name(one.path);  // a result file's own name; a transcript's said it
    }
    // Its own time tells one copy of a run from another run of the same collection.
    one.own_time = one.time;
    const double collected = time_of_collection(one.path);
    if (has(collected)) {
        one.time = collected;
    }
}

}  // namespace

read_runs_result read_runs(std::vector<source>& sources, const parse_options& options) {
    // Every run in its place from the start: no copy of them all while the vector grows.
    std::vector<run> runs(sources.size());
    std::vector<read_failure> failures(sources.size());
    // Standard input is read on this thread, first: it can be named twice, and only its first
    // reader gets the bytes.
    std::string buffer;
    std::vector<char> standard_input(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        standard_input[i] = sources[i].path == "-" ? 1 : 0;
        if (standard_input[i] != 0) {
            read_one(sources[i], options, buffer, runs[i], failures[i]);
        }
    }
    // One buffer per thread, reused from one file to the next.
    const auto buffer_of_this_thread = []() -> std::string& {
        thread_local std::string own;
        return own;
    };
    for_each_index(sources.size(), [&](std::size_t i) {
        if (standard_input[i] == 0) {
            read_one(sources[i], options, buffer_of_this_thread(), runs[i], failures[i]);
        }
    });
    read_runs_result result;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (failures[i].message.empty()) {
            if (kept != i) {
                runs[kept] = std::move(runs[i]);
            }
            ++kept;
        } else {
            failures[i].input = i;
            result.failures.push_back(std::move(failures[i]));
        }
    }
    runs.resize(kept);
    // What a directory keeps beside its runs, read once for all of them.
    const runs_by_directory grouped = group_by_directory(runs);
    read_environments(runs, grouped, result.notes);
    read_records(runs, grouped, options.keep_latencies, result.notes);
    result.runs = std::move(runs);
    return result;
}

}  // namespace compare
