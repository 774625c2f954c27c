// dunmere-compare: reads the benchmark's result files and transcripts and compares the runs,
// groups of runs, the threads of a run, a fleet of machines, or each machine's history. This
// file wires the stages together: the command line, reading, judging and writing; what the
// invocation comes to (when it stops, what it says, its status) is judging/outcome.h's.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "compare/command/options.h"
#include "compare/ground/spelling.h"
#include "compare/judging/judge.h"
#include "compare/judging/outcome.h"
#include "compare/reading/read_runs.h"
#include "compare/reading/walk.h"
#include "compare/writing/output.h"
#include "compare/writing/writers.h"

namespace {

using namespace compare;

void complain(const std::string& message) { std::cerr << "dunmere-compare: " << message << '\n'; }

// The view asked for; false, having said why, when the options ask for two or for a format
// the view has not.
bool chosen_view(const options& o, view& chosen) {
    if (static_cast<int>(o.fleet) + static_cast<int>(o.threads) + static_cast<int>(o.history) > 1) {
        complain("one view at a time: --fleet, --threads or --history");
        return false;
    }
    chosen = o.fleet ? view::fleet : o.threads ? view::threads : o.history ? view::history : view::table;
    const std::string refused = refusal(writer_named(o.format), chosen);
    if (!refused.empty()) {
        complain(refused);
        return false;
    }
    if (!o.host.empty() && o.format != "prometheus") {
        complain("--host names the machine of Prometheus samples: give it with --format prometheus");
        return false;
    }
    return true;
}

parse_options parsing_for(const options& o, view chosen) {
    parse_options parsing;
    parsing.keep_thread_spread = chosen == view::threads;
    parsing.keep_thread_lines = chosen == view::threads && writer_named(o.format).thread_lines;
    parsing.straggler_fraction = o.settings.straggler_fraction;
    // A fleet or a history of a hundred thousand records shows no latency: none is kept.
    parsing.keep_latencies = chosen == view::table || chosen == view::threads;
    return parsing;
}

bool write_out(const options& o, const view_result& r) {
    const writer& format = writer_named(o.format);
    const bool to_standard_output = o.output.empty() || o.output == "-";
    const char* no_colour = std::getenv("NO_COLOR");
    style look;
    look.wide = o.wide;
    look.host = o.host;
    look.colour = to_standard_output && format.colours && ::isatty(STDOUT_FILENO) == 1 &&
                  (no_colour == nullptr || *no_colour == '\0');
    const content_writer write = [&](std::ostream& out) { format.write(out, r, look); };
    std::string error;
    if (to_standard_output ? !write_standard_output(write) : !replace_file(o.output, write, error)) {
        complain((to_standard_output ? std::string("standard output") : printable(o.output, 400)) + ": " +
                 (error.empty() ? "cannot be written" : error));
        return false;
    }
    return true;
}

// What a stage says, on standard error; true when the invocation goes on.
bool said(const stage_outcome& stage) {
    for (const said_line& line : stage.said) {
        std::cerr << (line.named ? "dunmere-compare: " : "") << line.text << '\n';
    }
    return !stage.stop;
}

// Why the gate did not pass, on standard error, where a script's log keeps it: at status 1
// the figures below the threshold; at status 3 those with too few runs, then those whose
// interval reaches below it.
void say_why_the_gate_failed(const view_result& r, int status) {
    if (status == exit_below) {
        for (const std::string& line : r.gate.below) {
            complain(line);
        }
    }
    if (status == exit_undecided) {
        for (const std::string& line : r.gate.undecided) {
            complain(line);
        }
        for (const std::string& line : r.gate.unshown) {
            complain(line);
        }
    }
}

int compare_runs(const options& o) {
    view_result r;
    if (!chosen_view(o, r.chosen)) {
        return exit_error;
    }
    // A history names its machines as a fleet does: each directory below an argument. It reads
    // every collection of a machine's runs; the fleet only the newest.
    search_for searched_for;
    searched_for.machines = o.fleet || o.history;
    searched_for.newest_only = o.fleet;
    found_inputs found = find_inputs(o.inputs, o.labels, searched_for);
    const stage_outcome searched = after_search(found, o.keep_going);
    if (!said(searched)) {
        return exit_error;
    }
    read_runs_result read = read_runs(found.sources, parsing_for(o, r.chosen));
    const sorted_failures failures = sort_failures(read, found.sources, o.fleet, found.without_result);
    const stage_outcome reading = after_reading(read, failures, found, o.keep_going);
    if (!said(reading)) {
        return exit_error;
    }
    const bool failed = searched.failed || reading.failed;
    std::vector<source>().swap(found.sources);  // their paths and labels are the runs' now
    r.runs = std::move(read.runs);
    set_earlier_apart(r);
    const std::string nothing = nothing_to_compare(r.runs.size(), found.without_result.size(), o.fleet,
                                                   !read.failures.empty() || !found.errors.empty());
    if (!nothing.empty()) {
        complain(nothing);
        return exit_error;
    }
    const std::vector<std::string> refused = refusals(r.runs, o.allow_mismatch);
    for (const std::string& difference : refused) {
        complain(difference);
    }
    if (!refused.empty()) {
        return exit_error;
    }
    r.settings = o.settings;
    std::string error;
    if (!judge(r, std::move(found.without_result), error)) {
        complain(error);
        return exit_error;
    }
    for (const std::string& note : notes_to_say(r.notes)) {
        complain(note);
    }
    const int status = exit_status(r, write_out(o, r), failed);
    say_why_the_gate_failed(r, status);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever is thrown (a directory that vanishes while it is walked, memory refused) ends
    // the run with a message and status 2, never with an abort.
    try {
        options o;
        int status = 0;
        if (!parse_command_line(argc, argv, o, status)) {
            return status;
        }
        return compare_runs(o);
    } catch (const std::exception& e) {
        complain(e.what());
    } catch (...) {
        complain("stopped by an unknown error");
    }
    return exit_error;
}
