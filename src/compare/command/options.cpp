#include "compare/command/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "compare/ground/settings.h"
#include "compare/judging/outcome.h"
#include "compare/writing/writers.h"
#include "state/names.h"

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

// A plain number above 1 is most likely a per cent without its sign.
std::string fraction(const std::string& text) {
    double value = 0;
    if (!read_number(text, value) || (value >= 0 && value <= 1)) {
        return "";
    }
    std::string message = "must be a fraction from 0 to 1 or a per cent, not " + text;
    if (value > 1 && value <= 100) {
        message += " (for " + text + " per cent, write " + text + "%)";
    }
    return message;
}

// The option of the app whose long name is nearest to `word`: within two edits, or `word`
// cut short; empty when none is.
std::string nearest_option(const CLI::App& app, const std::string& word) {
    const auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) {
            row[j] = j;
        }
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t above = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row[b.size()];
    };
    const std::string name = word.substr(0, word.find('='));
    std::string best;
    std::size_t best_distance = 3;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& long_name : option->get_lnames()) {
            const std::string candidate = "--" + long_name;
            const std::size_t d = candidate.rfind(name, 0) == 0 ? 1 : distance(name, candidate);
            if (d < best_distance) {
                best = candidate;
                best_distance = d;
            }
        }
    }
    return best;
}

// After CLI11 said what it did not expect: the nearest option to each word it did not know.
void suggest_options(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.size() < 3 || word.rfind("--", 0) != 0 ||
            app.get_option_no_throw(word.substr(0, word.find('='))) != nullptr) {
            continue;
        }
        const std::string nearest = nearest_option(app, word);
        if (!nearest.empty()) {
            std::cerr << "dunmere-compare: " << word.substr(0, word.find('=')) << ": did you mean " << nearest << "?\n";
        }
    }
}

std::string open_unit_interval(const std::string& text) {
    double value = 0;
    return !read_number(text, value) || (value > 0 && value < 1) ? "" : "must be above 0 and below 1, not " + text;
}

// "single.file_handling,overall.low_write": the figures named, by their names in the JSON.
std::string read_figures(const std::string& text, std::array<bool, figure_count>& chosen) {
    chosen.fill(false);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, comma - start);
        bool known = false;
        for (std::size_t f = 0; f < figure_count; ++f) {
            if (figure_key(figure_at(f)) == name) {
                chosen[f] = known = true;
            }
        }
        if (!known) {
            std::string message = "no figure \"" + name + "\": the figures are ";
            for (std::size_t f = 0; f < figure_count; ++f) {
                message.append(f == 0 ? "" : ", ").append(figure_key(figure_at(f)));
            }
            return message;
        }
        start = comma + 1;
    }
    return "";
}

// Text that is no number at all is left to the option's own type, which says so.
void add_number_checks(CLI::Option& option, setting_check check) {
    const CLI::Validator finite(finite_number, "FINITE");
    switch (check) {
        case setting_check::positive:
            option.check(finite)->check(CLI::PositiveNumber);
            break;
        case setting_check::open_fraction:
            option.check(finite)->check(CLI::Validator(open_unit_interval, "(0,1)"));
            break;
        case setting_check::percent_or_part:
            option.transform(CLI::Validator(fraction_from_percent, "FRACTION|PERCENT%"))
                ->check(finite)
                ->check(CLI::Validator(fraction, "[0,1]"));
            break;
        case setting_check::closed_fraction:
            option.check(finite)->check(CLI::Range(0.0, 1.0));
            break;
        case setting_check::label:
        case setting_check::environment_key:
        case setting_check::figure_list:
            break;
    }
}

std::string environment_key(const std::string& key) {
    if (key == "none") {
        return "";
    }
    for (const char* known : environment_keys) {
        if (key == known && key != "schema") {
            return "";
        }
    }
    return "not a key of environment.json: " + key;
}

// One row of the settings' table as CLI11's option, setting its member of `chosen`.
void add_setting(CLI::App& app, const setting& s, view_settings& chosen) {
    CLI::Option* option = nullptr;
    if (s.figures != nullptr) {
        std::array<bool, figure_count>& figures = chosen.*s.figures;
        const std::string name = s.option;
        option = app.add_option_function<std::string>(
            name,
            [&figures, name](const std::string& text) {
                const std::string error = read_figures(text, figures);
                if (!error.empty()) {
                    throw CLI::ValidationError(name, error);
                }
            },
            help_text(s));
    } else if (s.number != nullptr) {
        option = app.add_option(s.option, chosen.*s.number, help_text(s));
        add_number_checks(*option, s.check);
    } else {
        option = app.add_option(s.option, chosen.*s.text, help_text(s));
        if (s.check == setting_check::environment_key) {
            option->check(environment_key);
        }
    }
    if (s.value_name != nullptr) {
        option->type_name(s.value_name);
    }
}

void add_view_flags(CLI::App& app, options& o) {
    app.add_flag("--wide", o.wide, "the text table with each group's range and count beside its median");
    app.add_flag("--threads", o.threads, "the per-thread view");
    app.add_flag("--fleet", o.fleet, "the fleet view (as the fleet subcommand)");
    app.add_flag("--history", o.history, "the history view (as the history subcommand)");
    app.add_flag("--latency", o.settings.latency,
                 "the table compares each figure's p99 latency too, from the runs' records (dunmere-drives --record),"
                 " in the rates' Holm family");
}

void add_options(CLI::App& app, options& o, const std::function<void(const std::string&)>& on_label) {
    app.add_option("inputs", o.inputs,
                   "result files, transcripts, directories (searched for result files), - for standard input");
    app.add_option("--format", o.format, writers_help())->check(CLI::IsMember(writer_names()));
    app.add_option("-o,--output", o.output,
                   "write to FILE, a regular file (through a temporary file and a rename); - is standard output");
    app.add_option("--label", o.labels,
                   "a label for the runs of every input after it, up to the next --label (a shell glob names many);"
                   " inputs before any label are grouped by their directories")
        ->allow_extra_args(false)  // one label per --label; what follows is an input
        ->trigger_on_parse()       // so that it is seen where it stands among the inputs
        ->each(on_label);
    // --help lists the options in the order they were added: --host and the view's flags stand
    // among the settings where the table puts them.
    for (const setting& s : setting_table) {
        add_setting(app, s, o.settings);
        switch (s.then) {
            case listed_after::host:
                app.add_option("--host", o.host,
                               "with --format prometheus: the machines (or labels) are directories measured on host"
                               " NAME; each sample's machine label is NAME and its directory label the machine's name")
                    ->type_name("NAME");
                break;
            case listed_after::view_flags:
                add_view_flags(app, o);
                break;
            case listed_after::nothing:
                break;
        }
    }
    app.add_flag("--keep-going", o.keep_going, "read the other inputs after one that does not fit");
    app.add_flag("--allow-mismatch", o.allow_mismatch, "compare runs of different thread counts or versions");
}

// Which label is in force at each input: the value of the last --label before it, or ""
// before any. CLI11 keeps the inputs and the labels in lists of their own, so each --label
// is marked, as CLI11 parses it, with the count of inputs it had taken by then.
struct label_mark {
    std::size_t inputs_before;
    std::string label;
};
std::vector<std::string> labels_in_force(const std::vector<label_mark>& marks, std::size_t inputs) {
    std::vector<std::string> labels(inputs);
    for (const label_mark& m : marks) {
        std::fill(labels.begin() + static_cast<std::ptrdiff_t>(std::min(m.inputs_before, inputs)), labels.end(),
                  m.label);
    }
    return labels;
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
        "below it but not every figure gated shown at or above it. At 1 and 3 standard error names\n"
        "the figures.\n"
        "The manual page: man dunmere-compare",
        "dunmere-compare"};
    app.set_version_flag("-V,--version", "dunmere-compare " DUNMERE_VERSION);
    o.format = writers().front().name;
    // The inputs are taken in argv's order: those before a subcommand by the program, the
    // rest by the subcommand.
    std::vector<const CLI::Option*> input_options;
    std::vector<label_mark> marks;
    add_options(app, o, [&](const std::string& label) {
        std::size_t before = 0;
        for (const CLI::Option* inputs : input_options) {
            before += inputs->count();
        }
        marks.push_back({before, label});
    });
    input_options.push_back(app.get_option("inputs"));
    // Options may stand before or after the subcommand; its inputs join the others.
    CLI::App* fleet = app.add_subcommand("fleet", "the fleet view: every subdirectory of DIR is a machine");
    fleet->fallthrough();
    std::vector<std::string> fleet_inputs;
    input_options.push_back(
        fleet->add_option("inputs", fleet_inputs, "fleet directories, results/<machine>/<result file>"));
    CLI::App* history = app.add_subcommand(
        "history", "the history view: each machine's runs in time order, and when each figure changed");
    history->fallthrough();
    std::vector<std::string> history_inputs;
    input_options.push_back(history->add_option(
        "inputs", history_inputs,
        "directories: each directory below one is a machine, and so is one with result files in it"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        status = app.exit(e) == 0 ? 0 : exit_error;
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
            suggest_options(app, argc, argv);
        }
        return false;
    }
    o.fleet = o.fleet || *fleet;
    o.history = o.history || *history;
    o.inputs.insert(o.inputs.end(), fleet_inputs.begin(), fleet_inputs.end());
    o.inputs.insert(o.inputs.end(), history_inputs.begin(), history_inputs.end());
    o.labels = labels_in_force(marks, o.inputs.size());
    return true;
}

}  // namespace compare
