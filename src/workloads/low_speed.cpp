#include "workloads/low_speed.h"

#include <cstdio>

#include "state/progress_board.h"
#include "state/slots.h"
#include "state/test_table.h"
#include "workloads/drive.h"
#include "workloads/fresh_file.h"
#include "workloads/mapping_check.h"

constexpr char fill_byte = 0x0B;

namespace {

// One put and one flush per byte, so each byte reaches the kernel by itself. A failed
// stream stays failed, so every later access counts as not done. progress gets the accesses
// made so far (after those of earlier passes, base) every publish_every bytes. Timed (with
// --record), one access in latency_sample_every is timed into latency; untimed, the loop is
// the benchmark's own, without so much as a test of the flag: a few nanoseconds an access is
// a figure here.
template <bool timed>
unsigned long long put_and_flush(std::ofstream& out, unsigned long long count, progress_counter& progress,
                                 unsigned long long base, latency_histogram& latency) {
    unsigned long long done = 0;
    for (unsigned long long i = 0; i < count; ++i) {
        const bool sampled = timed && (i & (latency_sample_every - 1)) == 0;
        const std::uint64_t began = sampled ? latency_clock() : 0;
        out.put(fill_byte);
        out.flush();
        if (sampled) {
            note_latency(latency, latency_clock() - began);
        }
        done += static_cast<unsigned long long>(!out.fail());
        if ((i & (publish_every - 1)) == 0) {
            publish(progress, base + i);
        }
    }
    publish(progress, base + count);
    return done;
}

// Reads until the stream fails: normally the extraction that meets end of file, but a
// read error ends the pass just the same instead of spinning on a stream that never
// reaches end of file.
template <bool timed>
unsigned long long get_and_sync_to_end(std::ifstream& in, char& sink, progress_counter& progress,
                                       latency_histogram& latency) {
    unsigned long long done = 0;
    for (;;) {
        const bool sampled = timed && (done & (latency_sample_every - 1)) == 0;
        const std::uint64_t began = sampled ? latency_clock() : 0;
        in.get(sink);
        in.sync();
        if (sampled) {
            note_latency(latency, latency_clock() - began);
        }
        if (in.fail()) {
            publish(progress, done);
            return done;
        }
        if ((++done & (publish_every - 1)) == 0) {
            publish(progress, done);
        }
    }
}

template <bool timed>
unsigned long long get_and_sync(std::ifstream& in, char& sink, unsigned long long count, progress_counter& progress,
                                unsigned long long base, latency_histogram& latency) {
    unsigned long long done = 0;
    for (unsigned long long i = 0; i < count; ++i) {
        const bool sampled = timed && (i & (latency_sample_every - 1)) == 0;
        const std::uint64_t began = sampled ? latency_clock() : 0;
        in.get(sink);
        in.sync();
        if (sampled) {
            note_latency(latency, latency_clock() - began);
        }
        done += static_cast<unsigned long long>(!in.fail());
        if ((i & (publish_every - 1)) == 0) {
            publish(progress, base + i);
        }
    }
    publish(progress, base + count);
    return done;
}

// Both passes of the write test on a stream just opened on the work file. The second
// pass's start is stored in second_start between the two seeks and bounds that pass.
unsigned long long write_passes(std::ofstream& out, unsigned long long& second_start, progress_counter& progress,
                                latency_histogram& latency) {
    const unsigned long long done = recording ? put_and_flush<true>(out, low_fill_bytes, progress, 0, latency)
                                              : put_and_flush<false>(out, low_fill_bytes, progress, 0, latency);
    out.seekp(0);
    second_start = second_pass_start;
    out.seekp(static_cast<std::streamoff>(second_start));
    return done + (recording ? put_and_flush<true>(out, second_start, progress, low_fill_bytes, latency)
                             : put_and_flush<false>(out, second_start, progress, low_fill_bytes, latency));
}

// Both passes of the read test on a stream already opened on the work file. A stream
// that did not open skips the first pass and is noted in failed.
unsigned long long read_passes(std::ifstream& in, char& sink, test_failures& failed, progress_counter& progress,
                               latency_histogram& latency) {
    unsigned long long done = 0;
    in.seekg(0);
    if (!in.is_open()) {
        failed.read_stream_unopened = true;
    } else {
        done = recording ? get_and_sync_to_end<true>(in, sink, progress, latency)
                         : get_and_sync_to_end<false>(in, sink, progress, latency);
    }
    in.clear();
    in.seekg(0);
    in.seekg(second_pass_start);
    return done + (recording ? get_and_sync<true>(in, sink, second_pass_start, progress, low_fill_bytes, latency)
                             : get_and_sync<false>(in, sink, second_pass_start, progress, low_fill_bytes, latency));
}

}  // namespace

outcome run_low_write_single(test_failures& failed) {
    clock_in_single(test_id::low_write);
    open_fresh(fout_temp, low_file_single, std::ios::out | std::ios::binary);
    const unsigned long long done =
        write_passes(fout_temp, position, progress_of(test_id::low_write, 0), record_of(test_id::low_write).latency);
    if (!make_durable(fout_temp, low_file_single, failed)) {
        return outcome::end_run;
    }
    clock_out_single(test_id::low_write, static_cast<double>(done));
    return outcome::go_on;
}

outcome run_low_read_single(test_failures& failed) {
    if (!start_outside_cache(fout_temp, low_file_single, failed)) {
        return outcome::end_run;
    }
    clock_in_single(test_id::low_read);
    open_created(fin_data, low_file_single, fout_temp);
    const unsigned long long done =
        read_passes(fin_data, char8, failed, progress_of(test_id::low_read, 0), record_of(test_id::low_read).latency);
    // A failed unmapping is reported but the test still counts: only open and map end it.
    failed.check = mapping_check(low_file_single);
    if (failed.check == check_result::open_failed || failed.check == check_result::map_failed) {
        return outcome::end_run;
    }
    fin_data.close();
    clock_out_single(test_id::low_read, static_cast<double>(done));
    return outcome::go_on;
}

unsigned long long run_low_write_thread(int t, char* first_name, test_failures& failed) {
    std::snprintf(first_name, name_capacity, "%s%d%s", work_name_prefix, t, ".tmp");
    std::ofstream& out = fout_temp1[t];
    open_fresh(out, first_name, std::ios::out | std::ios::binary);
    unsigned long long second_start = 0;
    const unsigned long long done =
        write_passes(out, second_start, progress_of(test_id::low_write, t), record_of(test_id::low_write, t).latency);
    make_durable(out, first_name, failed);
    return done;
}

unsigned long long run_low_read_thread(int t, const char* first_name, test_failures& failed) {
    char sink = 0;
    std::ifstream& in = fin_data1[t];
    open_created(in, first_name, fout_temp1[t]);
    return read_passes(in, sink, failed, progress_of(test_id::low_read, t), record_of(test_id::low_read, t).latency);
}
