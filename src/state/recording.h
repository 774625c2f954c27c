// What a run record keeps of each test beside its rate: what the kernel counted of the
// storage the test reached, and how long its operations took. All of it is taken only with
// --record: the low-speed loops run a timed copy of their own then, file handling tests one
// flag a file, each writes only its own thread's histogram, and the counters are read just
// outside each timed interval, so no clock read moves.
#pragma once

#include <time.h>

#include <cstdint>

#include "state/catalogue.h"
#include "state/names.h"

extern bool recording;

// One low-speed access in this many is timed: a power of two, so the loop's test is a mask,
// and at a flush or sync a microsecond each the two clock reads cost under 0.01 %.
constexpr unsigned long long latency_sample_every = 1024;

// A log-linear histogram of nanoseconds: below 8 ns one bucket a nanosecond, above that 8
// buckets an octave (each within 12.5 % of its lower end), up to 2^42 ns (73 minutes);
// longer is counted in the last bucket. Fixed size, so a timed loop never allocates.
constexpr int latency_steps = 8;
constexpr int latency_octaves = 40;
constexpr int latency_buckets = latency_steps * latency_octaves;

struct alignas(64) latency_histogram {
    std::uint32_t counts[latency_buckets];
    std::uint64_t samples;
    std::uint64_t max_ns;
};

// The monotonic clock in nanoseconds: the vDSO answers it, no system call.
inline std::uint64_t latency_clock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

constexpr int latency_bucket(std::uint64_t ns) {
    if (ns < latency_steps) {
        return static_cast<int>(ns);
    }
    const int octave = 63 - __builtin_clzll(ns);  // at least 3
    const int step = static_cast<int>((ns >> (octave - 3)) & (latency_steps - 1));
    const int bucket = (octave - 2) * latency_steps + step;
    return bucket < latency_buckets ? bucket : latency_buckets - 1;
}

// The largest value a bucket holds: what a quantile that falls in it is said to be.
constexpr std::uint64_t latency_bucket_top(int bucket) {
    if (bucket < latency_steps) {
        return static_cast<std::uint64_t>(bucket);
    }
    const int octave = bucket / latency_steps + 2;
    const std::uint64_t width = 1ULL << (octave - 3);
    return (static_cast<std::uint64_t>(latency_steps + bucket % latency_steps) << (octave - 3)) + width - 1;
}

inline void note_latency(latency_histogram& h, std::uint64_t ns) {
    ++h.counts[latency_bucket(ns)];
    ++h.samples;
    h.max_ns = ns > h.max_ns ? ns : h.max_ns;
}

// The kernel's counters at one moment; -1 where it keeps none.
struct io_counters {
    long long storage_read = -1;  // /proc/thread-self/io read_bytes and write_bytes: this thread's
    long long storage_write = -1;
    long long device_read = -1;  // the disk's /sys/block/<disk>/stat sectors × 512: the whole disk
    long long device_write = -1;
};

struct test_record {
    io_counters before;
    io_counters after;
    latency_histogram latency;
};

// Who served a test, decided once from its counters for the record and drive mode's console:
// who is unknown where the counters cannot tell, why says why where no counter needed
// reading (or, in drive mode, what kept the drive out), share is the part of the test's
// bytes that the storage gave it (a read) or the disk wrote back over it (a write).
enum class server { unknown, device, page_cache, both };
constexpr const char* server_words(server s) {  // as the record's served_by gives it
    return s == server::device ? "device" : s == server::page_cache ? "page cache" : s == server::both ? "both" : "";
}
struct served_verdict {
    server who = server::unknown;
    const char* why = nullptr;
    double share = 0;
    bool measured = false;  // share is the counters' (not where tmpfs or a missing counter decided)
};

// A test drive mode could not show served by the drive: in its single-thread figure, its
// team's, or both alike.
enum class doubted_figure { both, single, team };
struct drive_doubt {
    test_id test;
    doubted_figure of;
    served_verdict served;
};

// Each test's record in the single-thread phase, and each thread's in the regions: those
// are made for the team only when recording (a default run's address space stays what it
// was), and until then every thread is handed the one record nothing writes to.
extern test_record single_record[test_count];
extern test_record (*thread_record)[test_count];
extern test_record unwritten_record;

// Makes the team's records; false when there is no memory for them.
bool reserve_thread_records(int team);

// The disk whose counters are read ("vda"), "" when the directory has none; set before any test.
extern char record_disk[64];

// Reads the counters of the calling thread and of record_disk into `into`.
void take_counters(io_counters& into);
