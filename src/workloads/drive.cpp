#include "workloads/drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "state/slots.h"

namespace {

// libstdc++ keeps a filebuf's descriptor in its protected _M_file (C++26 names it
// native_handle): a member pointer formed in a derived class's scope may read it, and the
// stream's own descriptor is the one file the test wrote, whatever its name means by now.
struct filebuf_file : std::filebuf {
    static int descriptor(std::filebuf& buffer) { return (buffer.*(&filebuf_file::_M_file)).fd(); }
};

int descriptor_of(const std::ofstream& out) { return out.is_open() ? filebuf_file::descriptor(*out.rdbuf()) : -1; }

}  // namespace

void note_drive_failure(test_failures& failed, const char* call, const char* name) {
    failed.drive_call = call;
    failed.drive_error = errno;
    std::snprintf(failed.drive_file, sizeof failed.drive_file, "%s", name);
}

bool make_durable(const std::ofstream& out, const char* name, test_failures& failed) {
    if (!drive_mode) {
        return true;
    }
    const int fd = descriptor_of(out);
    if (fd >= 0 && ::fdatasync(fd) != 0) {
        note_drive_failure(failed, "fdatasync", name);
        return false;
    }
    return true;
}

bool start_outside_cache(const std::ofstream& writer, const char* name, test_failures& failed) {
    const int fd = descriptor_of(writer);
    if (!drive_mode || fd < 0) {
        return true;  // the read's own open fails next, as the benchmark reports it
    }
    if (!make_durable(writer, name, failed)) {
        return false;
    }
    // Dirty pages are not dropped, hence the fdatasync first; a length of 0 is the whole file.
    if (const int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); error != 0) {
        errno = error;
        note_drive_failure(failed, "posix_fadvise", name);
        return false;
    }
    return true;
}

void start_thread_read_outside_cache(int t, const char* first_name, test_failures& failed) {
    start_outside_cache(fout_temp1[t], first_name, failed);
}
