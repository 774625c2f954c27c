#include "workloads/mapping_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

check_result mapping_check(const char* name, int& fd, struct stat& status, void*& addr, int& len, bool durable) {
    // A link is refused rather than followed: the check must map the file the test wrote.
    fd = open(name, O_RDWR | O_NOFOLLOW);
    if (fd == -1) {
        return check_result::open_failed;
    }
    // A failed fstat leaves the record as it was: mapping with that stale length could
    // succeed on the wrong size, so it counts as a failed mapping; so does anything but a
    // regular file (a FIFO at the name opens read-write without blocking).
    if (fstat(fd, &status) == -1 || !S_ISREG(status.st_mode)) {
        close(fd);
        return check_result::map_failed;
    }
    if (durable && fdatasync(fd) == -1) {
        const int error = errno;
        close(fd);
        errno = error;
        return check_result::sync_failed;
    }
    len = static_cast<int>(status.st_size);
    addr = mmap(nullptr, static_cast<std::size_t>(len), PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        close(fd);
        return check_result::map_failed;
    }
    if (munmap(addr, static_cast<std::size_t>(len)) == -1) {
        close(fd);
        return check_result::unmap_failed;
    }
    close(fd);
    return check_result::passed;
}

check_result mapping_check(const char* name) {
    int fd = -1;
    struct stat status {};
    void* addr = nullptr;
    int len = 0;
    return mapping_check(name, fd, status, addr, len);
}
