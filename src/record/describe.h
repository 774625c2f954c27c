// --describe: the environment a run measures in, as one JSON object on standard output.
// It reads /proc, /sys and /etc/os-release, each file bounded, and opens nothing in the
// current directory but the directory itself: nothing is written and nothing measured.
#pragma once

#include <ostream>
#include <string>

// Its keys are state/names.h's environment_keys, in their order.
void describe_environment(std::ostream& out);

// The storage behind the current directory, as a run record reads its counters: the disk's
// name in /sys/block ("vda", "" when the directory is on none: tmpfs, an overlay, a
// container without /sys) and the file system's type ("ext4", "" unknown).
struct storage_behind {
    std::string disk;
    std::string file_system;
};
storage_behind storage_of_current_directory();

// A JSON string of any bytes: escaped as --describe escapes its values.
std::string json_string(const std::string& text);
