#include "record/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "record/describe.h"
#include "state/measurements.h"
#include "state/recording.h"
#include "state/test_table.h"

namespace {

std::string record_file;
std::string record_started;
storage_behind storage;

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string directory_of(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// A file system that keeps its files in memory: what it serves is the page cache's, and it
// has no drive to count.
bool in_memory(const std::string& type) { return type == "tmpfs" || type == "ramfs"; }

// What one test did, as the record gives it: its time and rate, the bytes the counters saw
// move over it (-1 unknown), and its latencies.
struct test_figures {
    double spent = 0;
    double rate = 0;   // in the catalogue's counted units a second
    double work = 0;   // those units done
    double files = 1;  // the work files it read or wrote: a thread's one, or the team's
    long long storage_read = -1;
    long long storage_write = -1;
    long long device_read = -1;
    long long device_write = -1;
    latency_histogram latency{};
};

long long moved(long long before, long long after) { return before < 0 || after < before ? -1 : after - before; }

void take_moves(test_figures& f, const test_record& r) {
    f.storage_read = moved(r.before.storage_read, r.after.storage_read);
    f.storage_write = moved(r.before.storage_write, r.after.storage_write);
    f.device_read = moved(r.before.device_read, r.after.device_read);
    f.device_write = moved(r.before.device_write, r.after.device_write);
}

void merge(latency_histogram& into, const latency_histogram& one) {
    for (int b = 0; b < latency_buckets; ++b) {
        into.counts[b] += one.counts[b];
    }
    into.samples += one.samples;
    into.max_ns = std::max(into.max_ns, one.max_ns);
}

// The high-speed tests are one request each: their one latency is their time.
void one_request(test_figures& f) {
    f.latency = latency_histogram{};
    note_latency(f.latency, static_cast<std::uint64_t>(f.spent * 1e9));
}

bool is_high(test_id test) { return test == test_id::high_read || test == test_id::high_write; }
bool is_read(test_id test) { return test == test_id::low_read || test == test_id::high_read; }

// A test as one clock timed it: its time and rate, and the record taken around it.
test_figures figures_of(test_id test, double spent, double rate, const test_record& r) {
    test_figures f;
    f.spent = spent;
    f.rate = rate;
    f.work = rate * spent;
    take_moves(f, r);
    f.latency = r.latency;
    if (is_high(test)) {
        one_request(f);
    }
    return f;
}

test_figures single_figures_of(test_id test) {
    const test_globals& g = globals_of(test);
    return figures_of(test, *g.spent_single, *g.result_single, record_of(test));
}

test_figures thread_figures_of(test_id test, int t) {
    const test_globals& g = globals_of(test);
    return figures_of(test, g.spent[t], g.results[t], record_of(test, t));
}

long long sum_known(long long a, long long b) { return a < 0 || b < 0 ? -1 : a + b; }

// The team's test: its rate the sum the result file prints, its time the longest thread's,
// its storage bytes the threads' sum, its device bytes the disk's from the first thread's
// start to the last one's end, its latencies every thread's merged.
test_figures overall_figures_of(test_id test) {
    const test_globals& g = globals_of(test);
    test_figures f;
    f.rate = *g.overall;
    f.files = 0;
    f.storage_read = 0;
    f.storage_write = 0;
    long long first_read = -1;
    long long first_write = -1;
    long long last_read = -1;
    long long last_write = -1;
    for (int t = 0; t < *g.team && t < threads; ++t) {  // the records were made for `threads`
        const test_figures one = thread_figures_of(test, t);
        const test_record& r = record_of(test, t);
        f.spent = std::max(f.spent, one.spent);
        ++f.files;
        f.work += one.work;
        f.storage_read = sum_known(f.storage_read, one.storage_read);
        f.storage_write = sum_known(f.storage_write, one.storage_write);
        first_read = t == 0 ? r.before.device_read : std::min(first_read, r.before.device_read);
        first_write = t == 0 ? r.before.device_write : std::min(first_write, r.before.device_write);
        last_read = std::max(last_read, r.after.device_read);
        last_write = std::max(last_write, r.after.device_write);
        merge(f.latency, one.latency);
    }
    f.device_read = moved(first_read, last_read);
    f.device_write = moved(first_write, last_write);
    return f;
}

// The latency at quantile q: the top of the bucket the q-th sample falls in, never past the
// largest seen.
std::uint64_t quantile(const latency_histogram& h, double q) {
    const auto wanted = static_cast<std::uint64_t>(q * static_cast<double>(h.samples - 1)) + 1;
    std::uint64_t seen = 0;
    for (int b = 0; b < latency_buckets; ++b) {
        seen += h.counts[b];
        if (seen >= wanted) {
            return std::min(latency_bucket_top(b), h.max_ns);
        }
    }
    return h.max_ns;
}

void number_or_null(std::ostream& out, const char* key, long long value) {
    out << '"' << key << "\":";
    if (value < 0) {
        out << "null";
    } else {
        out << value;
    }
}

// The rule the manual page states. A read test: the device when it fetched from storage at
// least 90 % of the file it reads, the page cache when at most 1 %. A write test: the device
// when the disk wrote at least 90 % of the pages the test dirtied over the test (of its
// bytes where the kernel counts no pages), the page cache when at most 1 %.
served_verdict served_of(test_id test, const test_figures& f) {
    // A read's bytes are its file's: the low-speed read's second pass reads the second half
    // of the file the first pass has just fetched, as any reader would, from the page cache.
    // A write test dirties whole pages (a small file's byte is a page written back), and the
    // low-speed write puts 24 Mi bytes into 16 MiB of pages: its pages reach the drive.
    const double bytes = is_read(test)          ? std::min(f.work, f.files * static_cast<double>(low_fill_bytes))
                         : f.storage_write <= 0 ? f.work
                                                : static_cast<double>(f.storage_write);
    const long long fetched = is_read(test) ? f.storage_read : f.device_write;
    served_verdict v;
    if (in_memory(storage.file_system)) {
        v.who = server::page_cache;
        v.why = "tmpfs keeps no drive";
        return v;
    }
    if (fetched < 0) {
        v.why = is_read(test) ? "the kernel keeps no task I/O accounting here" : "no block device behind the directory";
        return v;
    }
    v.share = bytes > 0 ? static_cast<double>(fetched) / bytes : 0;
    v.measured = true;
    v.who = v.share >= 0.9 && bytes > 0 ? server::device : v.share <= 0.01 ? server::page_cache : server::both;
    // Drive mode asked for the drive: where it did not serve, the record says what stood between.
    if (drive_mode && v.who != server::device) {
        v.why = is_read(test) ? "the kernel kept the file's pages despite the advice"
                              : "its pages were not all written back within it";
    }
    return v;
}

void served_by(std::ostream& out, test_id test, const test_figures& f) {
    const served_verdict v = served_of(test, f);
    out << "\"served_by\":";
    if (v.who == server::unknown) {
        out << "null";
    } else {
        out << '"' << server_words(v.who) << '"';
    }
    if (v.why != nullptr) {
        out << ",\"served_by_why\":" << json_string(v.why);
    }
}

void test_json(std::ostream& out, test_id test, const test_figures& f) {
    char number[64];
    out << "{\"spent_seconds\":";
    std::snprintf(number, sizeof number, "%.9g", f.spent);
    out << number << ",\"rate\":";
    std::snprintf(number, sizeof number, "%.9g", f.rate / entry_of(test).rate_divisor);
    out << number << ",\"rate_unit\":\"" << entry_of(test).rate_unit << "\",";
    number_or_null(out, "storage_read_bytes", f.storage_read);
    out << ',';
    number_or_null(out, "storage_write_bytes", f.storage_write);
    out << ",\"device\":" << (storage.disk.empty() ? "null" : json_string(storage.disk)) << ',';
    number_or_null(out, "device_read_bytes", f.device_read);
    out << ',';
    number_or_null(out, "device_write_bytes", f.device_write);
    if (f.storage_read < 0 || f.device_read < 0) {
        out << ",\"why\":"
            << json_string(f.storage_read < 0               ? "no task I/O accounting in this kernel"
                           : in_memory(storage.file_system) ? "tmpfs has no block device"
                                                            : "no block device behind the directory");
    }
    out << ',';
    served_by(out, test, f);
    out << ",\"latency_ns\":";
    if (f.latency.samples == 0) {
        out << "null";
    } else {
        out << "{\"p50\":" << quantile(f.latency, 0.5) << ",\"p90\":" << quantile(f.latency, 0.9)
            << ",\"p99\":" << quantile(f.latency, 0.99) << ",\"p99_9\":" << quantile(f.latency, 0.999)
            << ",\"max\":" << f.latency.max_ns << ",\"samples\":" << f.latency.samples << '}';
    }
    out << '}';
}

void record_json(std::ostream& out) {
    std::ostringstream environment;
    describe_environment(environment);
    std::string described = environment.str();
    while (!described.empty() && described.back() == '\n') {
        described.pop_back();
    }
    out << "{\"schema\":" << record_schema << ",\"version\":" << json_string(DUNMERE_VERSION)
        << ",\"mode\":" << (drive_mode ? "\"drive\"" : "\"default\"") << ",\"started\":" << json_string(record_started)
        << ",\"ended\":" << json_string(utc_now()) << ",\"threads\":" << region2_team
        << ",\"latency_sample_every\":" << latency_sample_every << ",\"environment\":" << described
        << ",\n\"figures\":{";
    for (int k = 0; k < 2; ++k) {
        for (const test_entry& e : test_catalogue) {
            out << (k == 0 && e.id == test_id::file_handling ? "\n" : ",\n") << '"' << (k == 0 ? "single." : "overall.")
                << e.key << "\":";
            test_json(out, e.id, k == 0 ? single_figures_of(e.id) : overall_figures_of(e.id));
        }
    }
    out << "},\n\"per_thread\":[";
    for (int t = 0; t < region2_team && t < threads; ++t) {
        out << (t == 0 ? "\n" : ",\n") << "{\"thread\":" << t;
        for (const test_entry& e : test_catalogue) {
            out << ",\"" << e.key << "\":";
            test_json(out, e.id, thread_figures_of(e.id, t));
        }
        out << '}';
    }
    out << "]}\n";
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool prepare_record(const std::string& file, std::string& error) {
    if (file.empty()) {
        error = "--record needs a file name";
        return false;
    }
    struct stat status {};
    if (::lstat(file.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            error = "it is a symbolic link, which a record is never written through";
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            error = "it is not a regular file";
            return false;
        }
        if (status.st_uid != ::geteuid()) {
            error = "it is another user's file";
            return false;
        }
    } else if (errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    const std::string directory = directory_of(file);
    struct stat holder {};
    if (::stat(directory.c_str(), &holder) != 0 || !S_ISDIR(holder.st_mode)) {
        error = "its directory " + directory + " is not there";
        return false;
    }
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        error = "its directory " + directory + " is not writable: " + std::strerror(errno);
        return false;
    }
    record_file = file;
    start_recording();
    return true;
}

void start_recording() {
    if (recording) {
        return;
    }
    record_started = utc_now();
    storage = storage_of_current_directory();
    std::snprintf(record_disk, sizeof record_disk, "%s", storage.disk.c_str());
    recording = true;
}

std::vector<drive_doubt> drive_doubts() {
    std::vector<drive_doubt> doubts;
    for (const test_entry& e : test_catalogue) {
        const served_verdict single = served_of(e.id, single_figures_of(e.id));
        const served_verdict team = served_of(e.id, overall_figures_of(e.id));
        // One reason for both (tmpfs) is said once; shares are said figure by figure.
        const bool alike = single.why != nullptr && team.why != nullptr && std::strcmp(single.why, team.why) == 0;
        if (single.who != server::device && team.who != server::device && alike) {
            doubts.push_back({e.id, doubted_figure::both, single});
            continue;
        }
        if (single.who != server::device) {
            doubts.push_back({e.id, doubted_figure::single, single});
        }
        if (team.who != server::device) {
            doubts.push_back({e.id, doubted_figure::team, team});
        }
    }
    return doubts;
}

bool write_record(std::string& error) {
    std::ostringstream text;
    record_json(text);
    const std::string name = record_file.substr(record_file.rfind('/') + 1);
    std::string pattern = directory_of(record_file) + "/." + name + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool done = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, text.str()) && ::fsync(fd) == 0;
    if (!done) {
        error = std::strerror(errno != 0 ? errno : EIO);
    }
    // A name swapped since the check (a link planted where FILE was) is replaced itself:
    // rename never follows a link.
    if (done && ::rename(temporary.data(), record_file.c_str()) != 0) {
        error = std::strerror(errno);
        done = false;
    }
    if (!done) {
        ::unlink(temporary.data());
    }
    ::close(fd);
    return done;
}
