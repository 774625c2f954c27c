// What the command line tells the reading and the judging, each setting once: its default is
// the member's initialiser below, and `setting_table` gives each its option, its help and its
// check, for the parsing, --help and the manual page's test alike.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "compare/ground/run.h"

namespace compare {

struct view_settings {
    std::string baseline;         // a label; empty: the first
    double fail_below = missing;  // a ratio; missing: no threshold
    double alpha = 0.05;          // the chance of any false "slower" or "faster" in one invocation
    double min_change = 0.01;     // a smaller change is within noise, however sure
    // The environment key a fleet's machines are judged among peers by; "none": the fleet as one.
    std::string peers = "device_model";
    double standout_score = 3.5;      // the modified z-score past which a machine stands out
    double straggler_fraction = 0.8;  // a thread slower than this × the median is a straggler
    // The figures judged and gated (--figures); the others are shown without a verdict.
    std::array<bool, figure_count> judged = every_figure();
    // --latency: the table compares each figure's p99 latency too, in the rates' Holm family.
    bool latency = false;

    static std::array<bool, figure_count> every_figure() {
        std::array<bool, figure_count> all{};
        all.fill(true);
        return all;
    }
};

// What a setting's value must be, which the command line checks it by.
enum class setting_check {
    label,            // any text
    positive,         // a finite number above 0
    open_fraction,    // a finite number above 0 and below 1
    percent_or_part,  // a fraction from 0 to 1, or a per cent written "1%"
    closed_fraction,  // a finite number from 0 to 1
    environment_key,  // a key of environment.json but schema, or none
    figure_list,      // figures by their JSON names, separated by commas
};

// What --help lists right after a setting, beside the settings where people know to look:
// the command line's own options that are no setting of the views.
enum class listed_after { nothing, host, view_flags };

// One setting: which member of view_settings it sets, exactly one of the three.
struct setting {
    const char* option;                // "--alpha"
    const char* value_name = nullptr;  // --help's name for the value; nullptr: the number's own
    const char* help;                  // "{}" stands for the default, "{%}" for it as a per cent
    setting_check check;
    std::string view_settings::*text = nullptr;
    double view_settings::*number = nullptr;
    std::array<bool, figure_count> view_settings::*figures = nullptr;
    listed_after then = listed_after::nothing;
};

// In the order --help lists them.
extern const std::array<setting, 8> setting_table;

// The default as --help and the manual page spell it ("0.05", "device_model"); empty when
// there is none to spell (no threshold, the first label, every figure).
std::string default_text(const setting& s);

// The help with its default written in.
std::string help_text(const setting& s);

// The row of an option ("--alpha"); nullptr when none is.
const setting* setting_named(std::string_view option);

}  // namespace compare
