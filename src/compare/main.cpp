// dunmere-compare: reads the benchmark's result files and transcripts and compares the runs,
// groups of runs, the threads of a run, or a fleet of machines.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "compare/formats.h"
#include "compare/inputs.h"
#include "compare/output.h"
#include "compare/parse.h"
#include "compare/reading.h"
#include "compare/writers.h"

namespace {

using namespace compare;

constexpr int exit_below = 1;
constexpr int exit_error = 2;
constexpr int exit_undecided = 3;

struct options {
    std::vector<std::string> inputs;
    std::vector<std::string> labels;
    std::string format = "text";
    std::string output;
    std::string baseline;
    double fail_below = missing;
    double standout_score = 3.5;
    double straggler_fraction = 0.8;
    double alpha = 0.05;
    double min_change = 0.01;
    bool threads = false;
    bool fleet = false;
    bool history = false;
    bool keep_going = false;
    bool allow_mismatch = false;
};

// The whole text as a number, or false. The validators below leave text that is no number
// at all to the option's own type, which says so.
bool read_number(const std::string& text, double& value) {
    try {
        std::size_t used = 0;
        value = std::stod(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// nan and inf read as numbers, and every comparison with nan is false: a nan threshold
// would switch its check off without a word.
std::string finite_number(const std::string& text) {
    double value = 0;
    return !read_number(text, value) || std::isfinite(value) ? "" : "must be a finite number, not " + text;
}

// "1%" or "1 %" is 0.01; a plain number is a fraction already.
std::string fraction_from_percent(std::string& text) {
    std::string::size_type end = text.find_last_not_of(' ');
    if (end != std::string::npos && text[end] == '%') {
        std::string number = text.substr(0, end);
        number.erase(number.find_last_not_of(' ') + 1);
        double percent = 0;
        if (!read_number(number, percent)) {
            return "not a number: " + text;
        }
        text = std::to_string(percent / 100);
    }
    return "";
}

std::string open_unit_interval(const std::string& text) {
    double value = 0;
    return !read_number(text, value) || (value > 0 && value < 1) ? "" : "must be above 0 and below 1, not " + text;
}

void add_options(CLI::App& app, options& o) {
    const CLI::Validator finite(finite_number, "FINITE");
    app.add_option("inputs", o.inputs,
                   "result files, transcripts, directories (searched for result files), - for standard input");
    app.add_option("--format", o.format,
                   "text (default), csv, json, html, or prometheus (the text exposition format, for node_exporter's"
                   " textfile collector: the table and fleet views)")
        ->check(CLI::IsMember({"text", "csv", "json", "html", "prometheus"}));
    app.add_option("-o,--output", o.output, "write to FILE (through a temporary file and a rename)");
    app.add_option("--label", o.labels, "a label for the runs of each input argument, in order")
        ->allow_extra_args(false);  // one label per --label; what follows is an input
    app.add_option("--baseline", o.baseline, "the label the others are compared with (default: the first)");
    app.add_option("--fail-below", o.fail_below,
                   "exit 1 when a figure changed (significantly) and even its interval's upper end is below"
                   " RATIO x the baseline; in the fleet view, when a machine is below RATIO x the fleet's median"
                   " in every run")
        ->check(finite)
        ->check(CLI::PositiveNumber);
    app.add_option("--alpha", o.alpha,
                   "the chance of any false \"slower\" or \"faster\" among all the figures compared (0.05); the"
                   " intervals are 1 - ALPHA")
        ->check(finite)
        ->check(CLI::Validator(open_unit_interval, "(0,1)"));
    app.add_option("--min-change", o.min_change,
                   "a change smaller than this is within noise however sure it is: a fraction or a per cent"
                   " (0.01, 1%)")
        ->transform(CLI::Validator(fraction_from_percent, "FRACTION|PERCENT%"))
        ->check(finite)
        ->check(CLI::Range(0.0, 1.0));
    app.add_flag("--threads", o.threads, "the per-thread view");
    app.add_flag("--fleet", o.fleet, "the fleet view (as the fleet subcommand)");
    app.add_flag("--history", o.history, "the history view (as the history subcommand)");
    app.add_option("--standout", o.standout_score, "the modified z-score past which a machine stands out (3.5)")
        ->check(finite)
        ->check(CLI::PositiveNumber);
    app.add_option("--straggler", o.straggler_fraction, "a thread below FRACTION x the median is a straggler (0.8)")
        ->check(finite)
        ->check(CLI::Range(0.0, 1.0));
    app.add_flag("--keep-going", o.keep_going, "read the other inputs after one that does not fit");
    app.add_flag("--allow-mismatch", o.allow_mismatch, "compare runs of different thread counts or versions");
}

void complain(const std::string& message) { std::cerr << "dunmere-compare: " << message << '\n'; }

// Runs of different team sizes or versions measure different things.
bool comparable(const std::vector<run>& runs) {
    bool fine = true;
    const auto check = [&](const char* what, auto value_of) {
        std::map<std::string, const run*> first_of;
        for (const run& r : runs) {
            const std::string value = value_of(r);
            if (!value.empty()) {
                first_of.emplace(value, &r);
            }
        }
        if (first_of.size() > 1) {
            std::string message = std::string("the runs differ in ") + what + ":";
            for (const auto& [value, r] : first_of) {
                message += " " + shown(r->path, 200) + " has " + shown(value, 200) + ";";
            }
            complain(message + " --allow-mismatch compares them all the same");
            fine = false;
        }
    };
    check("thread count", [](const run& r) { return r.threads > 0 ? std::to_string(r.threads) : std::string(); });
    check("benchmark version", [](const run& r) { return r.version; });
    return fine;
}

// A failed input of a fleet and the machine it belongs to.
struct machine_failure {
    std::string machine;
    const read_failure* failure;
};

void say(const read_failure& f) { std::cerr << (f.unread ? "dunmere-compare: " : "") << f.message << '\n'; }

// A machine whose every file failed is FAILED with the first one's reason (in path order),
// in place of what its "failed" file said; one with a run that was read is compared on
// that, and its other files' reasons go to standard error.
void add_failed_machines(std::vector<machine_without_result>& without_result,
                         const std::vector<machine_failure>& failures, const std::vector<run>& runs) {
    std::set<std::string> with_runs;
    for (const run& r : runs) {
        with_runs.insert(r.label);
    }
    std::set<std::string> named;
    for (const machine_failure& f : failures) {
        if (with_runs.count(f.machine) != 0) {
            say(*f.failure);
        } else if (named.insert(f.machine).second) {
            without_result.push_back({f.machine, f.failure->message});
        }
    }
    std::sort(without_result.begin(), without_result.end(),
              [](const machine_without_result& a, const machine_without_result& b) { return a.label < b.label; });
}

// The view's figures and the gate's findings; false, having said why, when the baseline
// cannot be compared with.
bool make_view(report& r, const options& o, std::vector<machine_without_result> without_result) {
    if (r.shown == view::history) {
        r.history = make_history(r.runs, r.settings);
        r.below_threshold = any_below(r.history);
        return true;
    }
    if (r.shown == view::fleet) {
        r.fleet = make_fleet(r.runs, std::move(without_result), r.settings);
        // A machine that failed has none of the figures the gate asks for: it does not pass.
        r.below_threshold = any_below(r.fleet) || (has(o.fail_below) && !r.fleet.without_result.empty());
        return true;
    }
    // The per-thread view shows no table; it is worked out there only for the gate and to
    // check the baseline named, since a table of ten thousand one-run groups costs.
    if (r.shown == view::threads && !has(o.fail_below) && o.baseline.empty()) {
        return true;
    }
    std::string error;
    if (!make_table(r.runs, r.settings, r.table, error)) {
        complain(error);
        return false;
    }
    r.below_threshold = any_below(r.table);
    r.undecided = !r.below_threshold && r.table.undecided;
    return true;
}

// The view asked for; false, having said why, when the options ask for two or for a format
// the view has not.
bool chosen_view(const options& o, view& shown_view) {
    if (static_cast<int>(o.fleet) + static_cast<int>(o.threads) + static_cast<int>(o.history) > 1) {
        complain("one view at a time: --fleet, --threads or --history");
        return false;
    }
    shown_view = o.fleet ? view::fleet : o.threads ? view::threads : o.history ? view::history : view::table;
    if ((shown_view == view::threads || shown_view == view::history) && o.format == "prometheus") {
        complain(std::string("--format prometheus writes the table and fleet views, not the ") +
                 (shown_view == view::threads ? "per-thread" : "history") + " view");
        return false;
    }
    return true;
}

int compare_runs(const options& o) {
    view shown_view = view::table;
    if (!chosen_view(o, shown_view)) {
        return exit_error;
    }
    const bool fleet = o.fleet;
    // A history names its machines as a fleet does: each directory below an argument.
    found_inputs found = find_inputs(o.inputs, o.labels, fleet || o.history);
    bool failed = false;
    for (const std::string& error : found.errors) {
        complain(shown(error, 400));
        failed = true;
    }
    if (failed && !o.keep_going) {
        return exit_error;
    }
    parse_options parsing;
    parsing.keep_thread_spread = shown_view == view::threads;
    parsing.keep_thread_lines = shown_view == view::threads && (o.format == "html" || o.format == "json");
    parsing.straggler_fraction = o.straggler_fraction;
    report r;
    r.shown = shown_view;
    r.straggler_fraction = o.straggler_fraction;
    r.settings = {o.baseline, o.fail_below, o.standout_score, o.alpha, o.min_change};
    // In a fleet, a machine's file that cannot be read or does not fit makes that machine
    // FAILED, with the reason, and the others are compared; it is not an error of the
    // invocation.
    read_runs_result read = read_runs(found.sources, parsing);
    std::vector<machine_failure> failed_machines;
    for (const read_failure& f : read.failures) {
        const std::string& machine = found.sources[f.input].machine;  // kept by the reading
        if (fleet && !machine.empty()) {
            failed_machines.push_back({machine, &f});
            continue;
        }
        say(f);
        failed = true;
        if (!o.keep_going) {
            return exit_error;
        }
    }
    std::vector<source>().swap(found.sources);  // their paths and labels are the runs' now
    r.runs = std::move(read.runs);
    add_failed_machines(found.without_result, failed_machines, r.runs);
    if (r.runs.empty() && !(fleet && !found.without_result.empty())) {
        complain(read.failures.empty() && found.errors.empty() ? "no input given (see --help)" : "no run to compare");
        return exit_error;
    }
    if (!o.allow_mismatch && !comparable(r.runs)) {
        return exit_error;
    }
    if (!make_view(r, o, std::move(found.without_result))) {
        return exit_error;
    }
    const char* no_colour = std::getenv("NO_COLOR");
    r.colour = o.output.empty() && o.format == "text" && ::isatty(STDOUT_FILENO) == 1 &&
               (no_colour == nullptr || *no_colour == '\0');
    const report_writer write = [&](std::ostream& out) {
        if (o.format == "csv") {
            write_csv(out, r);
        } else if (o.format == "json") {
            write_json(out, r);
        } else if (o.format == "html") {
            write_html(out, r);
        } else if (o.format == "prometheus") {
            write_prometheus(out, r);
        } else {
            write_text(out, r);
        }
    };
    std::string error;
    if (o.output.empty() ? !write_standard_output(write) : !replace_file(o.output, write, error)) {
        complain((o.output.empty() ? std::string("standard output") : shown(o.output, 400)) + ": " +
                 (error.empty() ? "cannot be written" : error));
        return exit_error;
    }
    if (failed) {
        return exit_error;
    }
    if (r.undecided) {
        for (const std::string& line : undecided_lines(r.table)) {
            complain(line);
        }
        return exit_undecided;
    }
    return r.below_threshold ? exit_below : 0;
}

}  // namespace

namespace {

int parse_and_compare(int argc, char** argv) {
    CLI::App app{
        "Compares runs of dunmere-drives: result files and console transcripts.\n"
        "Figures are compared by Welch's t-test on their logarithms, Holm-corrected over every figure\n"
        "compared, and called slower or faster only when that is significant at --alpha and at least\n"
        "--min-change in size.\n"
        "Exit status: 0; 1 when --fail-below finds a figure surely below it; 2 on an input that does\n"
        "not fit, runs that cannot be compared, or a usage error; 3 when --fail-below finds nothing\n"
        "below it but some figure has too few runs to decide (standard error says how many each side\n"
        "needs). The manual page: man dunmere-compare",
        "dunmere-compare"};
    app.set_version_flag("-V,--version", "dunmere-compare " DUNMERE_VERSION);
    options o;
    add_options(app, o);
    // Options may stand before or after the subcommand; its inputs join the others.
    CLI::App* fleet = app.add_subcommand("fleet", "the fleet view: every subdirectory of DIR is a machine");
    fleet->fallthrough();
    std::vector<std::string> fleet_inputs;
    fleet->add_option("inputs", fleet_inputs, "fleet directories, results/<machine>/<result file>");
    CLI::App* history = app.add_subcommand(
        "history", "the history view: each machine's runs in time order, and when each figure changed");
    history->fallthrough();
    std::vector<std::string> history_inputs;
    history->add_option("inputs", history_inputs,
                        "directories: each directory below one is a machine, and so is one with result files in it");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : exit_error;
    }
    o.fleet = o.fleet || *fleet;
    o.history = o.history || *history;
    o.inputs.insert(o.inputs.end(), fleet_inputs.begin(), fleet_inputs.end());
    o.inputs.insert(o.inputs.end(), history_inputs.begin(), history_inputs.end());
    return compare_runs(o);
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever is thrown (a directory that vanishes while it is walked, memory refused) ends
    // the run with a message and status 2, never with an abort.
    try {
        return parse_and_compare(argc, argv);
    } catch (const std::exception& e) {
        complain(e.what());
    } catch (...) {
        complain("stopped by an unknown error");
    }
    return exit_error;
}
