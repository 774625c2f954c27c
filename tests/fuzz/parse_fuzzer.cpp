// libFuzzer target: the reader of result files and transcripts on any bytes, with the
// per-thread detail kept and not, then every writer on the run it gave. A crash, a leak, a
// sanitizer report or a hang is a finding. Built and run by tests/fuzz/run.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "compare/parse.h"
#include "compare/views.h"
#include "compare/writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool detail : {false, true}) {
        compare::parse_options options;
        options.keep_thread_spread = detail;
        options.keep_thread_lines = detail;
        compare::report r;
        r.runs.emplace_back();
        compare::parse_error error;
        if (!compare::parse_run(text, options, r.runs.back(), error)) {
            continue;
        }
        r.runs.back().path = "fuzzed";
        r.runs.back().label = "fuzzed";
        std::string failure;
        r.shown = detail ? compare::view::threads : compare::view::table;
        if (!detail && !compare::make_table(r.runs, r.settings, r.table, failure)) {
            continue;
        }
        std::ostringstream out;
        compare::write_text(out, r);
        compare::write_csv(out, r);
        compare::write_json(out, r);
        compare::write_html(out, r);
        r.shown = compare::view::fleet;
        r.fleet = compare::make_fleet(r.runs, {}, r.settings);
        compare::write_text(out, r);
        compare::write_json(out, r);
    }
    return 0;
}
