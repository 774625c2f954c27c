// The command line: its options, their checks, the subcommands and --help.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/judging/verdict.h"

namespace compare {

struct options {
    std::vector<std::string> inputs;
    std::vector<std::string> labels;  // one per input: the --label before it, or ""
    std::string format;               // a writer's name
    std::string output;
    std::string baseline;
    std::string host;  // Prometheus: the host whose directories the machines are
    double fail_below = missing;
    double standout_score = 3.5;
    double straggler_fraction = 0.8;
    double alpha = 0.05;
    double min_change = 0.01;
    std::string peers = "device_model";
    std::array<bool, figure_count> figures = view_settings::every_figure();  // --figures: those judged and gated
    bool wide = false;
    bool threads = false;
    bool fleet = false;
    bool history = false;
    bool keep_going = false;
    bool allow_mismatch = false;
};

// The options of argv into o and true; or false with the status to exit with, once CLI11 has
// said what there was to say (--help, --version, a usage error).
bool parse_command_line(int argc, char** argv, options& o, int& status);

}  // namespace compare
