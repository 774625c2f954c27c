#include "workloads/fresh_file.h"

#include <unistd.h>

void open_fresh(std::ofstream& out, const char* name, std::ios::openmode mode) {
    out.open(name, mode | std::ios::noreplace);
    // unlink, not remove: remove would take an empty directory away.
    if (!out.is_open() && unlink(name) == 0) {
        out.open(name, mode | std::ios::noreplace);
    }
}

void open_created(std::ifstream& in, const char* name, const std::ofstream& writer) {
    if (writer.is_open()) {
        in.open(name, std::ios::in | std::ios::binary);
    }
}
