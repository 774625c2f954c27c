/*
 * Holds the storage for the test records and fills their I/O counters from small kernel text
 * files. take_counters first resets every counter to -1, then overwrites those it can read and
 * parse, so a failure leaves -1 and not a false zero. The disk's counters are read only once
 * record_disk is set.
 */
#include "state/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

bool recording = false;
test_record single_record[test_count];
test_record (*thread_record)[test_count] = nullptr;
test_record unwritten_record;
char record_disk[64] = "";

bool reserve_thread_records(int team) {
    // The trailing () zeroes the histograms before the counters get their -1; without it the
    // counts would start undefined.
    thread_record = new (std::nothrow) test_record[team][test_count]();
    return thread_record != nullptr;
}

namespace {

// A small file of the kernel's read whole into a buffer on the stack: no allocation, so the
// read may stand right beside a timed interval.
long read_small(const char* path, char (&text)[512]) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    long got = 0;
    // A read may deliver less than asked, so it repeats until end of file, an error or 511 bytes,
    // keeping one byte for the NUL.
    while (got < static_cast<long>(sizeof text) - 1) {
        const ssize_t n = ::read(fd, text + got, sizeof text - 1 - static_cast<std::size_t>(got));
        if (n <= 0) {
            break;
        }
        got += n;
    }
    ::close(fd);
    text[got] = '\0';
    return got;
}

long long field_after(const char* text, const char* key) {
    const char* at = std::strstr(text, key);
    if (at == nullptr) {
        return -1;
    }
    char* end = nullptr;
    const long long value = std::strtoll(at + std::strlen(key), &end, 10);
    return end == at + std::strlen(key) ? -1 : value;
}

}  // namespace

void take_counters(io_counters& into) {
    char text[512];
    into = io_counters{};
    if (read_small("/proc/thread-self/io", text) > 0) {
        // The leading newline ties a key to the start of a line, so "write_bytes:" cannot match
        // inside "cancelled_write_bytes:".
        into.storage_read = field_after(text, "\nread_bytes:");
        into.storage_write = field_after(text, "\nwrite_bytes:");
    }
    if (record_disk[0] == '\0') {
        return;
    }
    char path[128];
    std::snprintf(path, sizeof path, "/sys/block/%s/stat", record_disk);
    // reads, merged, sectors read, ms; writes, merged, sectors written, ...
    long long fields[7];
    if (read_small(path, text) > 0 && std::sscanf(text, "%lld %lld %lld %lld %lld %lld %lld", &fields[0], &fields[1],
                                                  &fields[2], &fields[3], &fields[4], &fields[5], &fields[6]) == 7) {
        // The sectors here are 512 bytes: a count of 8 gives 4096.
        into.device_read = fields[2] * 512;
        into.device_write = fields[6] * 512;
    }
}
