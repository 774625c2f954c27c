// Work on many independent items by a few threads: the reading of inputs and the per-thread
// view's blocks. Each item's result goes into its own place, so what comes out is in the
// items' order whatever thread did each.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace compare {

// Threads only pay off past a few dozen items; beyond four the page cache and the memory
// bus are the limit.
constexpr std::size_t items_per_thread = 64;
constexpr unsigned most_threads = 4;

// Calls each(i) once for every i below count. What a call throws is thrown again here,
// once every thread has stopped.
template <typename each_item>
void for_each_index(std::size_t count, each_item each) {
    constexpr std::size_t batch = 16;  // items a thread takes at a time
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (;;) {
            const std::size_t start = next.fetch_add(batch);
            if (start >= count) {
                return;
            }
            for (std::size_t i = start; i < std::min(count, start + batch); ++i) {
                each(i);
            }
        }
    };
    const auto wanted = static_cast<unsigned>(std::min<std::size_t>(most_threads, count / items_per_thread));
    const unsigned helpers = wanted > 1 ? std::min(wanted, std::max(1U, std::thread::hardware_concurrency())) - 1 : 0;
    std::vector<std::exception_ptr> thrown(helpers + 1);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (unsigned h = 0; h < helpers; ++h) {
        threads.emplace_back([&, h] {
            try {
                work();
            } catch (...) {
                thrown[h] = std::current_exception();
                next = count;  // the others stop at their next batch
            }
        });
    }
    try {
        work();
    } catch (...) {
        thrown[helpers] = std::current_exception();
        next = count;
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::exception_ptr& e : thrown) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

}  // namespace compare
