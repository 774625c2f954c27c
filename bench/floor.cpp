// The floor: each workload's system calls made directly, with nothing of a stream around
// them. It issues the calls that the benchmark's stream operations cause (the strace check
// under tests/ holds the two to the same calls), so the benchmark's figure over the
// floor's is the share of each figure that belongs to the storage rather than the program.
//
// usage: floor [--threads N] [--scale K]
//   without --threads: the five single-thread workloads, then the minimal loop of the
//   stream get and sync that the low-speed read test pays for, one figure a line;
//   with --threads N: the per-thread workloads on N threads, summed per workload, and the
//   minimal loop of the low-speed read on each thread, summed.
//   --scale K divides every count by K (CI runs the floor small so that it keeps working).
//   --catalogue prints each test's key and what it counts, a line each, for bench/against-floor.
//   --spread 1 (with --threads): after the sums, every thread's rate, "key thread rate" a line.
#include <fcntl.h>
#include <omp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "state/catalogue.h"

namespace {

// The benchmark's own counts; the low-speed second pass is half the first (second_pass_start).
unsigned long long files = files_per_test;
unsigned long long low_bytes = low_fill_bytes;
static_assert(low_fill_bytes == 2 * second_pass_start, "the second pass covers the file's second half");
constexpr char fill = 0x0B;
constexpr int page = 4096;

// What libstdc++'s filebuf reads at a time for a one-byte get.
constexpr std::size_t stream_buffer = 8191;

// The calls of one mapping check; false when the benchmark would have stopped.
bool mapping_check(const char* name) {
    const int fd = open(name, O_RDWR | O_NOFOLLOW);
    if (fd == -1) {
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) == -1) {
        close(fd);
        return false;
    }
    const auto len = static_cast<std::size_t>(static_cast<int>(status.st_size));
    void* addr = mmap(nullptr, len, PROT_WRITE, MAP_SHARED, fd, 0);
    bool ok = addr != MAP_FAILED && munmap(addr, len) == 0;
    close(fd);
    return ok;
}

// One file-handling life cycle as the streams make it: writer and reader opened, the
// reader closed, the writer's one byte written at its close, then the mapping check.
bool life_cycle(const char* name) {
    const int writer = openat(AT_FDCWD, name, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0666);
    const int reader = openat(AT_FDCWD, name, O_RDONLY);
    if (reader != -1) {
        close(reader);
    }
    if (writer != -1) {
        const char space = ' ';
        if (write(writer, &space, 1) != 1) {
            close(writer);
            return false;
        }
        close(writer);
    }
    if (!mapping_check(name)) {
        return false;
    }
    unlink(name);
    return true;
}

double file_handling(const char* prefix) {
    char name[4096];
    unsigned long long done = 0;
    const double start = omp_get_wtime();
    for (unsigned long long i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "%s%llu.tmp", prefix, i);
        if (!life_cycle(name)) {
            break;
        }
        ++done;
    }
    return static_cast<double>(done) / (omp_get_wtime() - start);
}

unsigned long long one_byte_writes(int fd, unsigned long long count) {
    unsigned long long done = 0;
    for (unsigned long long i = 0; i < count; ++i) {
        done += static_cast<unsigned long long>(write(fd, &fill, 1) == 1);
    }
    return done;
}

// The file stays open, as the benchmark's write stream does; the caller closes it untimed.
double low_write(const char* name, int& fd) {
    const double start = omp_get_wtime();
    fd = openat(AT_FDCWD, name, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0666);
    unsigned long long done = one_byte_writes(fd, low_bytes);
    lseek(fd, 0, SEEK_SET);
    lseek(fd, static_cast<off_t>(low_bytes / 2), SEEK_SET);
    done += one_byte_writes(fd, low_bytes / 2);
    return static_cast<double>(done) / (omp_get_wtime() - start);
}

// Reads a buffer at a time, like the stream, and consumes it one byte at a time; stops at
// end of file or after count bytes. The sink keeps the compiler from dropping the loop.
unsigned long long buffered_bytes(int fd, unsigned long long count, volatile char& sink) {
    static thread_local char buffer[stream_buffer];
    unsigned long long done = 0;
    while (done < count) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t i = 0; i < got && done < count; ++i, ++done) {
            sink = buffer[i];
        }
    }
    return done;
}

// The single-thread read tests end in a mapping check; where it fails the benchmark would
// have stopped, and so does the floor.
void check_or_stop(const char* name) {
    if (!mapping_check(name)) {
        std::fprintf(stderr, "floor: mapping check failed on %s\n", name);
        std::exit(1);
    }
}

// single: the single-thread form, whose interval holds the mapping check and the close;
// the per-thread form leaves the file open in fd, closed by the caller after timing.
double low_read(const char* name, bool single, int& fd) {
    volatile char sink = 0;
    const double start = omp_get_wtime();
    fd = openat(AT_FDCWD, name, O_RDONLY);
    lseek(fd, 0, SEEK_SET);
    unsigned long long done = buffered_bytes(fd, ~0ULL, sink);
    lseek(fd, 0, SEEK_SET);
    lseek(fd, static_cast<off_t>(low_bytes / 2), SEEK_SET);
    done += buffered_bytes(fd, low_bytes / 2, sink);
    if (single) {
        check_or_stop(name);
        close(fd);
    }
    return static_cast<double>(done) / (omp_get_wtime() - start);
}

struct block {
    char* data;
    long long length;
};

// Into a fresh page-aligned block, as the benchmark's is. The file stays open.
double high_read(const char* name, bool single, block& out, int& fd) {
    const double start = omp_get_wtime();
    fd = openat(AT_FDCWD, name, O_RDONLY);
    const off_t length = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_CUR);
    lseek(fd, 0, SEEK_SET);
    out.data =
        static_cast<char*>(::operator new[](static_cast<std::size_t>(length), std::align_val_t{page}, std::nothrow));
    const ssize_t got = read(fd, out.data, static_cast<std::size_t>(length));
    out.length = got > 0 ? got : 0;
    if (single) {
        check_or_stop(name);
    }
    return static_cast<double>(out.length) / (omp_get_wtime() - start);
}

// One gathering write, as the stream's for a block larger than its buffer. Stays open.
double high_write(const char* name, const block& in, int& fd) {
    const double start = omp_get_wtime();
    fd = openat(AT_FDCWD, name, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0666);
    iovec parts[2] = {{nullptr, 0}, {in.data, static_cast<std::size_t>(in.length)}};
    const ssize_t put = writev(fd, parts, 2);
    return static_cast<double>(put == in.length ? put : 0) / (omp_get_wtime() - start);
}

// The low-speed read test's own cost: one get and one sync per byte, and nothing else.
double get_sync_loop(const char* name) {
    std::ifstream in(name, std::ios::in | std::ios::binary);
    char sink = 0;
    unsigned long long done = 0;
    const double start = omp_get_wtime();
    while (in.get(sink)) {
        in.sync();
        ++done;
    }
    in.clear();
    in.seekg(static_cast<std::streamoff>(low_bytes / 2));
    for (unsigned long long i = 0; i < low_bytes / 2; ++i) {
        in.get(sink);
        in.sync();
        ++done;
    }
    return static_cast<double>(done) / (omp_get_wtime() - start);
}

void release(block& b) { ::operator delete[](b.data, std::align_val_t{page}); }

void print_rate(test_id test, double rate) { std::printf("%s %g\n", entry_of(test).key, rate); }

void single_thread() {
    print_rate(test_id::file_handling, file_handling("floor-fh-"));
    int write_fd = -1;
    print_rate(test_id::low_write, low_write("floor-low.tmp", write_fd));
    int low_read_fd = -1;
    print_rate(test_id::low_read, low_read("floor-low.tmp", true, low_read_fd));
    block b{};
    int read_fd = -1;
    int copy_fd = -1;
    print_rate(test_id::high_read, high_read("floor-low.tmp", true, b, read_fd));
    print_rate(test_id::high_write, high_write("floor-copy", b, copy_fd));
    close(read_fd);
    close(copy_fd);
    close(write_fd);
    release(b);
    std::printf("low_read_get_sync_loop %g\n", get_sync_loop("floor-low.tmp"));
}

void per_thread(int n, bool spread) {
    omp_set_num_threads(n);
    double rates[test_count][thread_slots] = {};
    // The stream's own get and sync on each thread, each stream on that thread's stack, so
    // that no two threads' streams can share a cache line: how far apart the program's
    // low-speed read threads may be when nothing of the program's placement is in play.
    double loops[thread_slots] = {};
#pragma omp parallel
    {
        const int t = omp_get_thread_num();
        char name[256];
        char copy[256];
        std::snprintf(name, sizeof name, "floor-fh-%d-", t);
#pragma omp barrier
        rates[0][t] = file_handling(name);
        std::snprintf(name, sizeof name, "floor-low-%d.tmp", t);
        std::snprintf(copy, sizeof copy, "floor-copy-%d", t);
        int write_fd = -1;
        int read_fd = -1;
        int copy_fd = -1;
#pragma omp barrier
        rates[1][t] = low_write(name, write_fd);
        rates[2][t] = low_read(name, false, read_fd);
        close(read_fd);
#pragma omp barrier
        loops[t] = get_sync_loop(name);
        block b{};
#pragma omp barrier
        rates[3][t] = high_read(name, false, b, read_fd);
        rates[4][t] = high_write(copy, b, copy_fd);
        close(read_fd);
        close(copy_fd);
        close(write_fd);
        release(b);
    }
    for (int w = 0; w < test_count; ++w) {
        double sum = 0;
        for (int t = 0; t < n; ++t) {
            sum += rates[w][t];
        }
        print_rate(static_cast<test_id>(w), sum);
    }
    double loop_sum = 0;
    for (int t = 0; t < n; ++t) {
        loop_sum += loops[t];
    }
    std::printf("low_read_get_sync_loop %g\n", loop_sum);
    for (int w = 0; spread && w < test_count; ++w) {
        for (int t = 0; t < n; ++t) {
            std::printf("%s %d %g\n", test_catalogue[w].key, t, rates[w][t]);
        }
    }
    for (int t = 0; spread && t < n; ++t) {
        std::printf("low_read_get_sync_loop %d %g\n", t, loops[t]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--catalogue") == 0) {
        for (const test_entry& entry : test_catalogue) {
            std::printf("%s %s\n", entry.key, entry.counted);
        }
        return 0;
    }
    int threads = 0;
    bool spread = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            threads = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--spread") == 0) {
            spread = std::atoi(argv[i + 1]) != 0;
        } else if (std::strcmp(argv[i], "--scale") == 0) {
            const unsigned long long scale = std::strtoull(argv[i + 1], nullptr, 10);
            if (scale > 0) {
                files /= scale;
                low_bytes /= scale;
            }
        }
    }
    if (threads > 0) {
        per_thread(threads < thread_slots ? threads : thread_slots, spread);
    } else {
        single_thread();
    }
    return 0;
}
