// libFuzzer target: the reader of result files and transcripts on any bytes, with the
// per-thread detail kept and not; then every view of the run it gave, each written by every
// writer of the table that serves it. The history is given twelve weekly copies of the run,
// the last six at half its rates, so that it has a change to find and draw. A crash, a
// leak, a sanitizer report or a hang is a finding. Built by CMake (DUNMERE_FUZZ, with
// clang) and run by tests/fuzz/run; the build's fuzz_replay runs it on the fixtures.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "compare/judging/judge.h"
#include "compare/reading/parse.h"
#include "compare/writing/writers.h"

namespace {

using namespace compare;

// A run's figures without its per-thread detail, at `scale` of its rates.
run copy_of(const run& r, double time, double scale) {
    run copy;
    copy.path = r.path;
    copy.label = r.label;
    copy.time = time;
    copy.version = r.version;
    copy.threads = r.threads;
    copy.transcript = r.transcript;
    copy.complete = r.complete;
    copy.flags = r.flags;
    for (std::size_t i = 0; i < compare::test_count; ++i) {
        copy.single[i] = {r.single[i].spent, r.single[i].rate * scale};
        copy.overall[i] = r.overall[i] * scale;
        copy.improvement[i] = r.improvement[i];
    }
    return copy;
}

void write_every_way(view_result& r) {
    std::string error;
    if (!judge(r, {}, error)) {
        return;
    }
    for (const writer& w : writers()) {
        if (!refusal(w, r.chosen).empty()) {
            continue;
        }
        for (const bool colour : {false, true}) {
            std::ostringstream out;
            style look;
            look.colour = colour;
            w.write(out, r, look);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool detail : {false, true}) {
        parse_options options;
        options.keep_thread_spread = detail;
        options.keep_thread_lines = detail;
        run parsed;
        parse_error error;
        if (!parse_run(text, options, parsed, error)) {
            continue;
        }
        parsed.path = "fuzzed";
        parsed.label = "fuzzed";
        if (detail) {
            view_result r;
            r.chosen = view::threads;
            r.runs.push_back(std::move(parsed));
            write_every_way(r);
            continue;
        }
        for (const view v : {view::table, view::fleet}) {
            view_result r;
            r.chosen = v;
            r.runs.push_back(copy_of(parsed, parsed.time, 1));
            write_every_way(r);
        }
        view_result r;
        r.chosen = view::history;
        constexpr double week = 604800;
        for (int i = 0; i < 12; ++i) {
            r.runs.push_back(copy_of(parsed, 1.8e9 + week * i, i < 6 ? 1 : 0.5));
        }
        write_every_way(r);
    }
    return 0;
}
