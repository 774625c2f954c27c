/*
 * Each high-speed test reads a low-speed work file into one aligned heap block, then writes that
 * block to a second file. The single-thread forms pass the block on through the globals buffer and
 * size0, so the read has to come before the write, and both time themselves. The thread forms hand
 * the block back to the caller and leave the clock alone. Both depend on the low-speed write's
 * stream still being open on the source file.
 */
#include "workloads/high_speed.h"

#include <cstdio>
#include <new>

#include "state/progress_board.h"
#include "state/slots.h"
#include "state/test_table.h"
#include "workloads/drive.h"
#include "workloads/fresh_file.h"
#include "workloads/mapping_check.h"

namespace {

constexpr std::align_val_t block_alignment{4096};

// The length comes from the file itself. A stream that did not open has no length
// (tellg gives -1) and gives an empty block; a block the free store refuses is null, which
// the callers report as a failure. Either way the write test never copies bytes that
// were not read.
bulk_block read_whole(std::ifstream& in, const char* name, const std::ofstream& writer) {
    open_created(in, name, writer);
    in.seekg(0, std::ios::end);
    long long length = in.tellg();
    if (length < 0) {
        length = 0;
    }
    in.seekg(0);
    // A length of 0 still yields a non-null block, so null here means a refused allocation and not
    // an empty file.
    char* block = obtain_block(length);
    long long delivered = 0;
    if (block != nullptr) {
        in.read(block, length);
        // The count is what arrived, not what was asked for: if tellg gave 16777216 and the read
        // stopped after 4096 bytes, the block's length is 4096.
        delivered = in.gcount();
    }
    in.sync();
    return {block, delivered};
}

long long write_whole(std::ofstream& out, const char* name, const char* block, long long length,
                      test_failures& failed) {
    open_fresh(out, name, std::ios::out | std::ios::binary);
    out.write(block, length);
    out.flush();
    if (!make_durable(out, name, failed)) {
        return 0;  // not shown to have reached the drive: credited nothing
    }
    // A failed open, write or flush leaves the stream failed, so one check covers all three; a
    // partial write counts as 0.
    return out.fail() ? 0 : length;
}

}  // namespace

char* obtain_block(long long length) {
    return static_cast<char*>(::operator new[](static_cast<std::size_t>(length), block_alignment, std::nothrow));
}

// The alignment must match the one given to new[]; a null block is accepted.
void release_block(char* block) { ::operator delete[](block, block_alignment); }

outcome run_high_read_single(test_failures& failed) {
    if (!start_outside_cache(fout_temp, low_file_single, failed)) {
        return outcome::end_run;
    }
    clock_in_single(test_id::high_read);
    const bulk_block block = read_whole(fin_data, low_file_single, fout_temp);
    buffer = block.data;
    size0 = block.length;
    publish(progress_of(test_id::high_read, 0), static_cast<unsigned long long>(size0));
    if (buffer == nullptr) {
        failed.allocation_failed = true;
        return outcome::end_run;
    }
    // The check runs inside the timed interval, and a failure returns before any end time or rate
    // is stored.
    failed.check = mapping_check(low_file_single);
    if (failed.check != check_result::passed) {
        return outcome::end_run;
    }
    clock_out_single(test_id::high_read, static_cast<double>(size0));
    return outcome::go_on;
}

outcome run_high_write_single(test_failures& failed) {
    clock_in_single(test_id::high_write);
    const long long written = write_whole(fout_data, high_copy_single, buffer, size0, failed);
    publish(progress_of(test_id::high_write, 0), static_cast<unsigned long long>(written));
    // A stream failure also gives 0 but lets the run go on with a rate of 0; only a noted drive
    // call ends it.
    if (failed.drive_call != nullptr) {
        return outcome::end_run;
    }
    clock_out_single(test_id::high_write, static_cast<double>(written));
    return outcome::go_on;
}

bulk_block run_high_read_thread(int t, const char* first_name, test_failures& failed) {
    const bulk_block block = read_whole(fin_data1[t], first_name, fout_temp1[t]);
    failed.allocation_failed = block.data == nullptr;
    publish(progress_of(test_id::high_read, t), static_cast<unsigned long long>(block.length));
    return block;
}

long long run_high_write_thread(int t, char* second_name, const bulk_block& block, test_failures& failed) {
    // Without a suffix the copy cannot overwrite its source: thread 3 writes the prefix followed
    // by 3, while its low-speed file ends in 3.tmp.
    std::snprintf(second_name, name_capacity, "%s%d", work_name_prefix, t);
    const long long written = write_whole(fout_data1[t], second_name, block.data, block.length, failed);
    publish(progress_of(test_id::high_write, t), static_cast<unsigned long long>(written));
    return written;
}
