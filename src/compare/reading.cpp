#include "compare/reading.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <sstream>
#include <thread>

#include "compare/formats.h"

namespace compare {
namespace {

// Threads only pay off past a few dozen files; beyond four the reading is the page cache's.
constexpr std::size_t inputs_per_thread = 64;
constexpr unsigned most_threads = 4;
constexpr std::size_t batch = 16;  // inputs a thread takes at a time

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
        standard_input[i] = sources[i].path == "-";
        if (standard_input[i] != 0) {
            read_one(sources[i], options, buffer, r.runs[i], r.failures[i]);
        }
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&](std::string& own_buffer) {
        for (;;) {
            const std::size_t start = next.fetch_add(batch);
            if (start >= sources.size()) {
                return;
            }
            for (std::size_t i = start; i < std::min(sources.size(), start + batch); ++i) {
                if (standard_input[i] == 0) {
                    read_one(sources[i], options, own_buffer, r.runs[i], r.failures[i]);
                }
            }
        }
    };
    const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(most_threads, sources.size() / inputs_per_thread));
    const unsigned helpers = wanted > 1 ? std::min(wanted, std::max(1U, std::thread::hardware_concurrency())) - 1 : 0;
    // What a helper throws (memory refused) is thrown again here, after every thread ended.
    std::vector<std::exception_ptr> thrown(helpers);
    std::vector<std::thread> threads;
    for (unsigned h = 0; h < helpers; ++h) {
        threads.emplace_back([&, h] {
            try {
                std::string own_buffer;
                work(own_buffer);
            } catch (...) {
                thrown[h] = std::current_exception();
                next = sources.size();
            }
        });
    }
    try {
        work(buffer);
    } catch (...) {
        next = sources.size();
        for (std::thread& t : threads) {
            t.join();
        }
        throw;
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::exception_ptr& e : thrown) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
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
