#include "compare/reading.h"

#include <sstream>

#include "compare/formats.h"
#include "compare/in_parallel.h"

namespace compare {
namespace {

// Where each input stands once read: its run, or why there is none (empty when read).
struct readings {
    std::vector<run> runs;
    std::vector<std::string> failures;
};

void read_one(source& s, const parse_options& options, std::string& buffer, run& one, std::string& failure) {
    std::string error;
    parse_error at;
    if (!read_whole(s.path, buffer, error, s.walked)) {
        failure = "dunmere-compare: " + shown(s.path, 400) + ": " + error;
        return;
    }
    if (!parse_run(buffer, options, one, at)) {
        std::ostringstream message;
        message << shown(s.path, 400) << ':' << at.line << ": expected " << at.expected << ", found " << at.found;
        failure = message.str();
        return;
    }
    one.path = std::move(s.path);
    one.label = std::move(s.label);
}

}  // namespace

read_runs_result read_runs(std::vector<source>& sources, const parse_options& options) {
    // Every run in its place from the start: no copy of them all while the vector grows.
    readings r{std::vector<run>(sources.size()), std::vector<std::string>(sources.size())};
    // Standard input is read on this thread, first: it can be named twice, and only its first
    // reader gets the bytes.
    std::string buffer;
    std::vector<char> standard_input(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        standard_input[i] = sources[i].path == "-" ? 1 : 0;
        if (standard_input[i] != 0) {
            read_one(sources[i], options, buffer, r.runs[i], r.failures[i]);
        }
    }
    // One buffer per thread, reused from one file to the next.
    const auto buffer_of_this_thread = []() -> std::string& {
        thread_local std::string own;
        return own;
    };
    for_each_index(sources.size(), [&](std::size_t i) {
        if (standard_input[i] == 0) {
            read_one(sources[i], options, buffer_of_this_thread(), r.runs[i], r.failures[i]);
        }
    });
    read_runs_result result;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (r.failures[i].empty()) {
            if (kept != i) {
                r.runs[kept] = std::move(r.runs[i]);
            }
            ++kept;
        } else {
            result.failures.push_back({i, std::move(r.failures[i])});
        }
    }
    r.runs.resize(kept);
    result.runs = std::move(r.runs);
    return result;
}

}  // namespace compare
