#include "workloads/file_handling.h"

#include <cstdio>

#include "state/progress_board.h"
#include "state/slots.h"
#include "state/test_table.h"
#include "workloads/drive.h"
#include "workloads/fresh_file.h"
#include "workloads/mapping_check.h"

namespace {

constexpr char name_suffix[] = ".tmp";

// One life cycle. The byte stays in the writer's buffer while the reader opens and closes
// the still-empty file; it reaches the file when the writer closes, just before the
// mapping. A writer that did not create the file ends the iteration as a failed open
// before the reader opens anything: the name may be a FIFO, whose open would never
// return, or somebody else's link. Other stream failures are not looked at: a file that
// stayed empty fails the mapping.
check_result life_cycle(const char* name, std::ofstream& writer, std::ifstream& reader, int& fd, struct stat& status,
                        void*& addr, int& len) {
    open_fresh(writer, name, std::ios::out | std::ios::binary);
    if (!writer.is_open()) {
        return check_result::open_failed;
    }
    writer << " ";
    reader.open(name, std::ios::in | std::ios::binary);
    reader.close();
    writer.close();
    const check_result check = mapping_check(name, fd, status, addr, len, drive_mode);
    if (check == check_result::passed) {
        std::remove(name);  // the file of a failed iteration stays, to show where it stopped
    }
    return check;
}

// The single-thread test's name buffer; it is filled afresh every iteration.
char single_name[name_capacity];

}  // namespace

outcome run_file_handling_single(test_failures& failed) {
    int fd = -1;
    struct stat status {};
    void* addr = nullptr;
    int len = 0;
    progress_counter& progress = progress_of(test_id::file_handling, 0);
    clock_in_single(test_id::file_handling);
    for (unsigned long long i = 0; i < files_per_test; ++i) {
        const std::uint64_t began = recording ? latency_clock() : 0;
        std::snprintf(single_name, sizeof single_name, "%s%llu%s", work_name_prefix, i, name_suffix);
        failed.check = life_cycle(single_name, fout_temp_x, fin_temp_x, fd, status, addr, len);
        if (failed.check != check_result::passed) {
            if (failed.check == check_result::sync_failed) {
                note_drive_failure(failed, "fdatasync", single_name);
            }
            return outcome::end_run;
        }
        if (recording) {
            note_latency(record_of(test_id::file_handling).latency, latency_clock() - began);
        }
        publish(progress, i + 1);
    }
    clock_out_single(test_id::file_handling, static_cast<double>(files_per_test));
    return outcome::go_on;
}

unsigned long long run_file_handling_thread(int t, int (&fd_x)[thread_slots], struct stat (&stat_x)[thread_slots],
                                            void* (&addr_x)[thread_slots], int (&len_x)[thread_slots],
                                            test_failures& failed) {
    char name[name_capacity];
    progress_counter& progress = progress_of(test_id::file_handling, t);
    latency_histogram& latency = record_of(test_id::file_handling, t).latency;
    unsigned long long done = 0;
    for (unsigned long long i = 0; i < files_per_test; ++i) {
        const std::uint64_t began = recording ? latency_clock() : 0;
        std::snprintf(name, sizeof name, "%s%d%s%llu%s", work_name_prefix, t, "-", i, name_suffix);
        failed.check = life_cycle(name, fout_temp_x_m[t], fin_temp_x_m[t], fd_x[t], stat_x[t], addr_x[t], len_x[t]);
        if (failed.check != check_result::passed) {
            if (failed.check == check_result::sync_failed) {
                note_drive_failure(failed, "fdatasync", name);
            }
            break;
        }
        if (recording) {
            note_latency(latency, latency_clock() - began);
        }
        publish(progress, ++done);
    }
    return done;
}
