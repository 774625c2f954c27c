#include "workloads/fresh_file.h"

#include <unistd.h>

namespace {

// O_EXCL. The name is standard from C++23; libstdc++ offers the mode under its own name
// before that (clang-tidy 14 cannot yet read libstdc++'s headers as C++23).
#if __cplusplus > 202002L
constexpr std::ios::openmode exclusive = std::ios::noreplace;
#else
constexpr std::ios::openmode exclusive = std::ios::__noreplace;
#endif

}  // namespace

void open_fresh(std::ofstream& out, const char* name, std::ios::openmode mode) {
    out.open(name, mode | exclusive);
    // unlink, not remove: remove would take an empty directory away.
    if (!out.is_open() && unlink(name) == 0) {
        out.open(name, mode | exclusive);
    }
}

void open_created(std::ifstream& in, const char* name, const std::ofstream& writer) {
    if (writer.is_open()) {
        in.open(name, std::ios::in | std::ios::binary);
    }
}
