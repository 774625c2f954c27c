// The command line: its options, their checks, the subcommands and --help.
#pragma once

#include <string>
#include <vector>

#include "compare/ground/settings.h"

namespace compare {

struct options {
    std::vector<std::string> inputs;
    std::vector<std::string> labels;  // one per input: the --label before it, or ""
    std::string format;               // a writer's name
    std::string output;
    std::string host;        // Prometheus: the host whose directories the machines are
    view_settings settings;  // what the reading and the judging are told, by name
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
