#include "workloads/low_speed.h"

#include <omp.h>

#include <cstdio>
#include <iostream>

#include "parallel/slots.h"
#include "workloads/mapping_check.h"
#include "workloads/work_files.h"

constexpr char fill_byte = 0x0B;
constexpr unsigned long long low_fill_bytes = 16777216;
constexpr unsigned long long second_pass_start = 8388608;  // also the second pass's length

unsigned long long position;  // the single-thread write test's second seek target
char char8;                   // the single-thread read test's byte sink; nothing reads it

namespace {

// One put and one flush per byte, so each byte reaches the kernel by itself. A failed
// stream stays failed, so every later access counts as not done.
unsigned long long put_and_flush(std::ofstream& out, unsigned long long count) {
    unsigned long long done = 0;
    for (unsigned long long i = 0; i < count; ++i) {
        out.put(fill_byte);
        out.flush();
        done += static_cast<unsigned long long>(!out.fail());
    }
    return done;
}

// Reads until the stream fails: normally the extraction that meets end of file, but a
// read error ends the pass just the same instead of spinning on a stream that never
// reaches end of file.
unsigned long long get_and_sync_to_end(std::ifstream& in, char& sink) {
    unsigned long long done = 0;
    for (;;) {
        in.get(sink);
        in.sync();
        if (in.fail()) {
            return done;
        }
        ++done;
    }
}

unsigned long long get_and_sync(std::ifstream& in, char& sink, unsigned long long count) {
    unsigned long long done = 0;
    for (unsigned long long i = 0; i < count; ++i) {
        in.get(sink);
        in.sync();
        done += static_cast<unsigned long long>(!in.fail());
    }
    return done;
}

// Both passes of the write test on a stream just opened on the work file. The second
// pass's start is stored in second_start between the two seeks and bounds that pass.
unsigned long long write_passes(std::ofstream& out, unsigned long long& second_start) {
    const unsigned long long done = put_and_flush(out, low_fill_bytes);
    out.seekp(0);
    second_start = second_pass_start;
    out.seekp(static_cast<std::streamoff>(second_start));
    return done + put_and_flush(out, second_start);
}

// Both passes of the read test on a stream already opened on the work file.
unsigned long long read_passes(std::ifstream& in, char& sink) {
    unsigned long long done = 0;
    in.seekg(0);
    if (!in.is_open()) {
        std::cout << "Unable to open file" << std::endl;
    } else {
        done = get_and_sync_to_end(in, sink);
    }
    in.clear();
    in.seekg(0);
    in.seekg(second_pass_start);
    return done + get_and_sync(in, sink, second_pass_start);
}

}  // namespace

void run_low_write_single() {
    start_single0 = omp_get_wtime();
    fout_temp.open(low_file_single, std::ios::out | std::ios::binary);
    const unsigned long long done = write_passes(fout_temp, position);
    end_single0 = omp_get_wtime();
    spent_single0 = end_single0 - start_single0;
    result_single0 = static_cast<double>(done) / spent_single0;
}

outcome run_low_read_single() {
    start_single2 = omp_get_wtime();
    fin_data.open(low_file_single, std::ios::in | std::ios::binary);
    const unsigned long long done = read_passes(fin_data, char8);
    // A failed unmapping is reported but the test still counts: only open and map end it.
    const check_result check = mapping_check(low_file_single);
    if (check == check_result::open_failed || check == check_result::map_failed) {
        return outcome::end_run;
    }
    fin_data.close();
    end_single2 = omp_get_wtime();
    spent_single2 = end_single2 - start_single2;
    result_single2 = static_cast<double>(done) / spent_single2;
    return outcome::go_on;
}

unsigned long long run_low_write_thread(int t, char* first_name) {
    std::snprintf(first_name, name_capacity, "%s%d%s", work_name_prefix, t, ".tmp");
    std::ofstream& out = fout_temp1[t];
    out.open(first_name, std::ios::out | std::ios::binary);
    unsigned long long second_start = 0;
    return write_passes(out, second_start);
}

unsigned long long run_low_read_thread(int t, const char* first_name) {
    char sink = 0;
    std::ifstream& in = fin_data1[t];
    in.open(first_name, std::ios::in | std::ios::binary);
    return read_passes(in, sink);
}
