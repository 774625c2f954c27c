#include "compare/command/options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <exception>

#include "compare/command/exit_status.h"
#include "compare/writing/writers.h"

namespace compare {
namespace {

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
    app.add_option("--format", o.format, writers_help())->check(CLI::IsMember(writer_names()));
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

}  // namespace

bool parse_command_line(int argc, char** argv, options& o, int& status) {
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
    o.format = writers().front().name;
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
        status = app.exit(e) == 0 ? 0 : exit_error;
        return false;
    }
    o.fleet = o.fleet || *fleet;
    o.history = o.history || *history;
    o.inputs.insert(o.inputs.end(), fleet_inputs.begin(), fleet_inputs.end());
    o.inputs.insert(o.inputs.end(), history_inputs.begin(), history_inputs.end());
    return true;
}

}  // namespace compare
