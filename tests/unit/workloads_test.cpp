// The workloads' own failure paths, on real files in a scratch directory: what each
// reports, what it credits, and that none of them hangs or throws.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "state/slots.h"
#include "workloads/drive.h"
#include "workloads/fresh_file.h"
#include "workloads/high_speed.h"
#include "workloads/low_speed.h"
#include "workloads/mapping_check.h"

namespace {

void make_file(const char* name, const std::string& content) { std::ofstream(name, std::ios::binary) << content; }

class scratch_directory : public testing::Test {
  protected:
    // The stream pools are the program's own globals and outlive a test: a stream that one
    // test leaves open, closed or failed is what the next one would find in that slot. So
    // every test that touches a pool takes a thread slot of its own, named here; none shares one.
    enum slot : int {
        short_read = 3,
        read_error = 4,
        unopened_read = 5,
        unopened_write = 6,
        unopened_high_read = 7,
        high_copy = 8,
        planted_read = 9,
        drive_copy = 10,
    };

    void SetUp() override {
        // The one scratch setting of the tests: DUNMERE_SCRATCH, else /dev/shm.
        const char* scratch = std::getenv("DUNMERE_SCRATCH");
        std::string pattern = std::string(scratch != nullptr ? scratch : "/dev/shm") + "/dunmere-unit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir("/"), 0);
        std::filesystem::remove_all(dir_);
    }
    // Thread t's low-speed writer holding name, as after its write test: the read tests
    // read only what their writer created.
    static void hold_as_written(int t, const char* name, const std::string& content) {
        fout_temp1[t].close();
        fout_temp1[t].open(name, std::ios::binary);
        fout_temp1[t] << content << std::flush;
    }
    static long long size_of(const char* name) {
        struct stat status {};
        return stat(name, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
    }
    std::string dir_;
};

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

struct check_case {
    const char* label;
    const char* content;  // nullptr: no file at all
    check_result expected;
};

class mapping_check_cases : public scratch_directory, public testing::WithParamInterface<check_case> {};

TEST_P(mapping_check_cases, reports_and_closes_its_descriptor) {
    const check_case& c = GetParam();
    if (c.content != nullptr) {
        make_file("work", c.content);
    }
    int fd = -1;
    struct stat status {};
    void* addr = nullptr;
    int len = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(mapping_check("work", fd, status, addr, len), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the report says what failed, not the check";
    if (c.content != nullptr) {
        EXPECT_EQ(len, static_cast<int>(std::string(c.content).size()));
        EXPECT_FALSE(descriptor_open(fd)) << "descriptor " << fd << " left open";
    }
}

INSTANTIATE_TEST_SUITE_P(outcomes, mapping_check_cases,
                         testing::Values(check_case{"one_byte", " ", check_result::passed},
                                         check_case{"missing", nullptr, check_result::open_failed},
                                         // a file whose byte never arrived: a mapping of length 0 is refused
                                         check_case{"empty", "", check_result::map_failed}),
                         [](const testing::TestParamInfo<check_case>& info) { return std::string(info.param.label); });

TEST(obtain_block, is_page_aligned_and_never_throws) {
    for (long long length : {1LL, 4096LL, 16777216LL}) {
        char* block = obtain_block(length);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0U) << length;
        release_block(block);
    }
    EXPECT_EQ(obtain_block(1LL << 60), nullptr);
}

using low_speed = scratch_directory;

TEST_F(low_speed, read_counts_only_delivered_bytes) {
    // A short file: its bytes in the first pass, nothing past its end in the second.
    hold_as_written(short_read, "short", std::string(100, '\x0b'));
    test_failures failed;
    EXPECT_EQ(run_low_read_thread(short_read, "short", failed), 100U);
    EXPECT_FALSE(failed.read_stream_unopened);
}

TEST_F(low_speed, read_error_ends_the_first_pass) {
    // A directory opens for reading but every read fails without reaching end of file.
    ASSERT_EQ(mkdir("a-directory", 0755), 0);
    hold_as_written(read_error, "written", "");
    test_failures failed;
    EXPECT_EQ(run_low_read_thread(read_error, "a-directory", failed), 0U);
}

TEST_F(low_speed, unopened_read_stream_is_noted_and_reads_nothing) {
    fout_temp1[unopened_read].close();
    test_failures failed;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_low_read_thread(unopened_read, "missing", failed), 0U);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(failed.read_stream_unopened);
}

TEST_F(low_speed, write_to_an_unopened_stream_credits_nothing) {
    ASSERT_EQ(mkdir("data-x86-64-Linux-6.tmp", 0755), 0);  // a directory cannot be opened for writing
    char name[name_capacity];
    test_failures failed;
    EXPECT_EQ(run_low_write_thread(unopened_write, name, failed), 0U);
    EXPECT_STREQ(name, "data-x86-64-Linux-6.tmp");
}

using high_speed = scratch_directory;

TEST_F(high_speed, unopened_read_gives_an_empty_block_and_an_empty_copy) {
    test_failures failed;
    const bulk_block block = run_high_read_thread(unopened_high_read, "missing", failed);
    EXPECT_EQ(block.length, 0);
    EXPECT_FALSE(failed.allocation_failed);
    char name[name_capacity];
    EXPECT_EQ(run_high_write_thread(unopened_high_read, name, block, failed), 0);
    EXPECT_STREQ(name, "data-x86-64-Linux-7");
    fout_data1[unopened_high_read].close();
    EXPECT_EQ(size_of("data-x86-64-Linux-7"), 0);
    release_block(block.data);
}

TEST_F(high_speed, copy_holds_exactly_the_bytes_read) {
    hold_as_written(high_copy, "source", "0123456789");
    test_failures failed;
    const bulk_block block = run_high_read_thread(high_copy, "source", failed);
    ASSERT_EQ(block.length, 10);
    char name[name_capacity];
    EXPECT_EQ(run_high_write_thread(high_copy, name, block, failed), 10);
    fout_data1[high_copy].close();
    std::ifstream copy(name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "0123456789");
    release_block(block.data);
}

TEST_F(high_speed, drive_mode_copies_the_same_bytes_and_says_which_call_failed_on_which_file) {
    drive_mode = true;
    hold_as_written(drive_copy, "source", "0123456789");
    test_failures failed;
    EXPECT_TRUE(start_outside_cache(fout_temp1[drive_copy], "source", failed));
    const bulk_block block = run_high_read_thread(drive_copy, "source", failed);
    char name[name_capacity];
    EXPECT_EQ(run_high_write_thread(drive_copy, name, block, failed), 10);
    EXPECT_EQ(failed.drive_call, nullptr);
    fout_data1[drive_copy].close();
    std::ifstream copy(name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "0123456789");
    release_block(block.data);
    // A device cannot be synced: the stream's own descriptor reaches fdatasync, which says so.
    std::ofstream device("/dev/null");
    ASSERT_TRUE(device.is_open());
    EXPECT_FALSE(make_durable(device, "null", failed));
    EXPECT_STREQ(failed.drive_call, "fdatasync");
    EXPECT_STREQ(failed.drive_file, "null");
    EXPECT_EQ(failed.drive_error, EINVAL);
    // A stream that never opened has nothing to take anywhere.
    test_failures none;
    EXPECT_TRUE(make_durable(std::ofstream(), "unopened", none));
    EXPECT_TRUE(start_outside_cache(std::ofstream(), "unopened", none));
    EXPECT_EQ(none.drive_call, nullptr);
    drive_mode = false;
}

TEST_F(low_speed, reader_leaves_alone_a_name_its_writer_did_not_create) {
    // The writer could not create the file (a planted name): the reader must not open
    // whatever is there, here a FIFO, whose open for reading would wait for ever.
    ASSERT_EQ(mkfifo("planted", 0644), 0);
    fout_temp1[planted_read].close();
    test_failures failed;
    EXPECT_EQ(run_low_read_thread(planted_read, "planted", failed), 0U);
    EXPECT_TRUE(failed.read_stream_unopened);
}

// What open_fresh makes of what it finds at the name. Owned by this user, everything but a
// directory is replaced by a new regular file, and nothing is written through a link.
struct found_case {
    const char* label;
    void (*plant)();
    bool opens;
};

class open_fresh_cases : public scratch_directory, public testing::WithParamInterface<found_case> {};

TEST_P(open_fresh_cases, creates_a_new_file_or_fails_leaving_the_target_alone) {
    make_file("target", "precious");
    GetParam().plant();
    std::ofstream out;
    open_fresh(out, "work", std::ios::out | std::ios::binary);
    EXPECT_EQ(out.is_open(), GetParam().opens);
    out << "new" << std::flush;
    struct stat status {};
    ASSERT_EQ(lstat("work", &status), 0);
    EXPECT_EQ(S_ISREG(status.st_mode), GetParam().opens);
    std::ifstream target("target", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "precious");
}

INSTANTIATE_TEST_SUITE_P(
    found, open_fresh_cases,
    testing::Values(found_case{"nothing", [] {}, true},
                    found_case{"an_earlier_file", [] { make_file("work", "old contents, longer"); }, true},
                    found_case{"a_link_to_a_file", [] { ASSERT_EQ(symlink("target", "work"), 0); }, true},
                    found_case{"a_hard_link", [] { ASSERT_EQ(link("target", "work"), 0); }, true},
                    found_case{"a_dangling_link", [] { ASSERT_EQ(symlink("nowhere", "work"), 0); }, true},
                    found_case{"a_fifo", [] { ASSERT_EQ(mkfifo("work", 0644), 0); }, true},
                    found_case{"a_directory", [] { ASSERT_EQ(mkdir("work", 0755), 0); }, false}),
    [](const testing::TestParamInfo<found_case>& info) { return std::string(info.param.label); });

TEST_F(scratch_directory, mapping_check_refuses_links_and_fifos) {
    make_file("target", " ");
    ASSERT_EQ(symlink("target", "link"), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    EXPECT_EQ(mapping_check("link"), check_result::open_failed);
    EXPECT_EQ(mapping_check("fifo"), check_result::map_failed);
    EXPECT_EQ(mapping_check("target"), check_result::passed);
}

}  // namespace
