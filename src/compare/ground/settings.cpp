/*
 * Holds the table of settings and derives from it what --help says of each. A row names a member
 * of view_settings by pointer, and default_text reads that member from a freshly made
 * view_settings, so a default is written only in its initialiser. help_text then puts that default
 * into the row's help, and setting_named finds a row by its option.
 */
#include "compare/ground/settings.h"

#include "compare/ground/spelling.h"

namespace compare {

// The count in the type must match the rows: one row too few would still compile and leave a last
// one with a null option, which setting_named would go on to compare.
const std::array<setting, 8> setting_table = {{
    {.option = "--baseline",
     .help = "the label the others are compared with (default: the first)",
     .check = setting_check::label,
     .text = &view_settings::baseline,
     .then = listed_after::host},
    {.option = "--fail-below",
     .help = "the gate: exit 0 only when every figure gated is shown at or above RATIO (its interval's low"
             " end; in the fleet view, each machine's runs less 5 of their deviations, against RATIO x the"
             " fleet's median), 1 when one is shown below it, 3 otherwise",
     .check = setting_check::positive,
     .number = &view_settings::fail_below},
    {.option = "--alpha",
     .help = "the chance of any false \"slower\" or \"faster\" among all the figures compared ({}); each"
             " interval is at the level Holm's step-down tests its figure at, 1 - ALPHA / the figures left",
     .check = setting_check::open_fraction,
     .number = &view_settings::alpha},
    {.option = "--min-change",
     .help = "a change smaller than this is within noise however sure it is: a fraction or a per cent"
             " ({}, {%}%)",
     .check = setting_check::percent_or_part,
     .number = &view_settings::min_change},
    {.option = "--figures",
     .value_name = "LIST",
     .help = "judge and gate only these figures, by their names in the JSON, separated by commas"
             " (single.file_handling,overall.low_write); the others are shown without a verdict",
     .check = setting_check::figure_list,
     .figures = &view_settings::judged,
     .then = listed_after::view_flags},
    {.option = "--peers",
     .value_name = "KEY",
     .help = "judge a fleet's machines among their peers of this environment.json key ({}), in "
             "groups of 5 or more; none: the fleet as one",
     .check = setting_check::environment_key,
     .text = &view_settings::peers},
    {.option = "--standout",
     .help = "the modified z-score past which a machine stands out ({})",
     .check = setting_check::positive,
     .number = &view_settings::standout_score},
    {.option = "--straggler",
     .help = "a thread below FRACTION x the median is a straggler ({})",
     .check = setting_check::closed_fraction,
     .number = &view_settings::straggler_fraction},
}};

std::string default_text(const setting& s) {
    const view_settings defaults;
    if (s.text != nullptr) {
        return defaults.*s.text;
    }
    // The default of fail_below is missing, so --baseline and --fail-below both come out empty, as
    // does --figures, which has neither a text nor a number.
    if (s.number != nullptr && has(defaults.*s.number)) {
        return printed_as("%g", defaults.*s.number);
    }
    return "";
}

// For --min-change, "({}, {%}%)" becomes "(0.01, 1%)": the first is the default itself, the second
// 0.01 × 100, with the per cent sign after it from the help.
std::string help_text(const setting& s) {
    std::string help = s.help;
    const std::string value = default_text(s);
    for (std::string::size_type at = help.find("{}"); at != std::string::npos; at = help.find("{}", at)) {
        help.replace(at, 2, value);
        // Goes on after the value just written in, so that the search never looks inside it.
        at += value.size();
    }
    const std::string::size_type percent = help.find("{%}");
    // Without a number there is no member to read, and a null member pointer must not be followed;
    // only the first "{%}" is replaced.
    if (percent != std::string::npos && s.number != nullptr) {
        help.replace(percent, 3, printed_as("%g", view_settings{}.*s.number * 100));
    }
    return help;
}

const setting* setting_named(std::string_view option) {
    for (const setting& s : setting_table) {
        // The whole spelling must match, dashes included: "alpha" finds nothing.
        if (option == s.option) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace compare
