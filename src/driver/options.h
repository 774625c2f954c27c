// The options a person may type. Every other argument is ignored, as it always was, so a
// run with no arguments (or with any others) is the benchmark itself.
#pragma once

#include <string>

// --help/-h prints the usage, --version/-V the version, --describe the environment, each
// on standard output; the first of them on the command line wins. Returns true when the program should then end
// with status 0, before it writes anything to disk.
bool answer_options(int argc, char** argv);

// --drive: drive mode, beyond the benchmark.
bool has_drive_option(int argc, char** argv);

// --record FILE (or --record=FILE): FILE is checked and recording turned on before anything
// is measured. Returns 2 after saying why when FILE is unusable, -1 to go on (FILE set when
// given).
int take_record_option(int argc, char** argv, std::string& file);
