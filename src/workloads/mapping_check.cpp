#include "workloads/mapping_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <iostream>

void report_cannot_open() { std::cerr << "The File Cannot Be Opened." << std::endl; }

void report_failed() { std::cerr << "FAILED." << std::endl; }

check_result mapping_check(const char* name, int& fd, struct stat& status, void*& addr, int& len) {
    fd = open(name, O_RDWR);
    if (fd == -1) {
        report_cannot_open();
        return check_result::open_failed;
    }
    // A failed fstat leaves the record as it was: mapping with that stale length could
    // succeed on the wrong size, so it counts as a failed mapping.
    if (fstat(fd, &status) == -1) {
        report_failed();
        close(fd);
        return check_result::map_failed;
    }
    len = static_cast<int>(status.st_size);
    addr = mmap(nullptr, static_cast<std::size_t>(len), PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        report_failed();
        close(fd);
        return check_result::map_failed;
    }
    if (munmap(addr, static_cast<std::size_t>(len)) == -1) {
        report_failed();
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
