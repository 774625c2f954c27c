// The wording of every kind of block on both sinks, the number forms and the messages,
// against texts written out by hand. The complete runs check the same end to end; these
// take milliseconds and name the line that changed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"

namespace {

using text = std::vector<std::string>;

// Splits on newlines with getline, which drops them and gives no extra entry after a final one:
// "a\n\n" becomes {"a", ""}, so a blank line shows as an empty string. "a" and "a\n" both become
// {"a"}, so a caller that cares about the last newline has to check it separately.
text lines_of(const std::string& sink) {
    text lines;
    std::istringstream in(sink);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One printed block with the text expected on each sink. The two texts are spelled out separately
// even where they agree, because some blocks are worded differently on the console and in the
// result file.
struct wording_case {
    // Becomes the last part of the test's name, so it has to be unique within the list and use
    // only letters, digits and underscores.
    const char* label;
    block number;
    // Handed over as a bare pointer without a length, so a row must hold as many figures as its
    // block reads: none for the banner and the region header, two where a write is followed by a
    // read, with the write first.
    std::vector<figures> values;
    // The number of threads in the banner ("Thread(s): 16") and the thread's own number in the
    // per-thread blocks ("Thread:12"). Rows whose text shows neither pass 0.
    int count;
    // One element per line, without its newline; an empty string is a blank line, so the blanks
    // before and after a block are checked too.
    text console;
    text file;
};

// Empty because a row carries all that a test needs. GoogleTest ties TEST_P to the instantiation
// through this name, so a rename has to be made in all three places.
class wording : public testing::TestWithParam<wording_case> {};

// Prints the same row once for each sink and compares it line by line. The checks are EXPECT, so a
// wrong console text does not keep the result file's text from being compared.
TEST_P(wording, on_each_sink) {
    const wording_case& c = GetParam();
    for (const bool console : {true, false}) {
        // Created inside the loop so that the file's text does not start with what the console
        // pass wrote.
        std::ostringstream out;
        print_block_to(out, console, c.number, c.values.data(), c.count);
        // Needed because lines_of cannot tell whether the last line was ended. Without it, a block
        // that lost its final newline would pass here and run into the next block in the output.
        EXPECT_TRUE(out.str().empty() || out.str().back() == '\n');
        EXPECT_EQ(lines_of(out.str()), console ? c.console : c.file) << (console ? "console" : "result file");
    }
}

// 2.5 s; 1.25e+06 a second, which is 1.19209 MB/sec.; 5e+06 summed is 4 times 1.25e+06.
const figures quarter{2.5, 1250000, 0};
// Small values test the number forms: 0.000123 is still printed in full, while 7 a second becomes
// 7e-06 millions. Dividing 7 by 1048576 gives the 6.67572e-06 MB/sec. in the rows below.
const figures tiny{0.000123, 7, 0};
// The time is 0 because the summary blocks print none. The third number is what the sum is divided
// by for the improvement, and 5000000 / 1048576 gives 4.76837 MB/sec.
const figures summed{0, 5000000, 1250000};
// The divisor is 0, so the improvement is 3 / 0, which floating-point division makes infinite. The
// summary is expected to print "inf times" and carry on with its remaining lines.
const figures over_nothing{0, 3, 0};

// The lambda at the end names each test after its label, so a failure names the block. The two
// texts differ in three rows: the banner, the single-thread file handling with its second space,
// and the low-speed thread block with "Access/sec." against "Accesses/sec.".
INSTANTIATE_TEST_SUITE_P(
    blocks, wording,
    testing::Values(
        wording_case{"banner",
                     block::banner,
                     {},
                     16,
                     {"", "Veltorin :: Dunmere Benchmark Drives for Linux on x86 64bit system 2025.02.06.",
                      "Dunmere Benchmark Drives is owned by Veltorin. All rights reserved.",
                      "For Support: support@dunmere.example", "", "", "", "Thread(s): 16", ""},
                     {"Veltorin :: Dunmere Benchmark Drives for Linux on x86 64bit system 2025.02.06.", "",
                      "Thread(s): 16", ""}},
        wording_case{"single_file_handling_two_spaces_in_the_file",
                     block::single_file_handling,
                     {quarter},
                     0,
                     {"The system spent: 2.5 Secs.", "The system could process 1.25e+06 Files/sec.", ""},
                     {"The system spent: 2.5 Secs.", "The system could process  1.25e+06 Files/sec.", ""}},
        wording_case{"single_low_write_no_blank_after",
                     block::single_low_write,
                     {tiny},
                     0,
                     {"The system spent: 0.000123 Secs. to Write.", "It was: 7e-06 Millions Accesses/sec.",
                      "Conventionally, it was: 6.67572e-06 MB/sec."},
                     {"The system spent: 0.000123 Secs. to Write.", "It was: 7e-06 Millions Accesses/sec.",
                      "Conventionally, it was: 6.67572e-06 MB/sec."}},
        wording_case{"single_high_read_colon",
                     block::single_high_read,
                     {quarter},
                     0,
                     {"The system spent: 2.5 Secs. to Read:", "It was: 1.25 Millions Accesses/sec.",
                      "Conventionally, it was: 1.19209 MB/sec."},
                     {"The system spent: 2.5 Secs. to Read:", "It was: 1.25 Millions Accesses/sec.",
                      "Conventionally, it was: 1.19209 MB/sec."}},
        wording_case{"single_high_write_two_blanks",
                     block::single_high_write,
                     {quarter},
                     0,
                     {"The system spent: 2.5 Secs. to Write.", "It was: 1.25 Millions Accesses/sec.",
                      "Conventionally, it was: 1.19209 MB/sec.", "", ""},
                     {"The system spent: 2.5 Secs. to Write.", "It was: 1.25 Millions Accesses/sec.",
                      "Conventionally, it was: 1.19209 MB/sec.", "", ""}},
        wording_case{
            "thread_file_handling_one_space_on_both",
            block::thread_file_handling,
            {quarter},
            12,
            {"Thread:12 The system spent: 2.5 Secs.", "Thread:12 The system could process 1.25e+06 Files/sec."},
            {"Thread:12 The system spent: 2.5 Secs.", "Thread:12 The system could process 1.25e+06 Files/sec."}},
        wording_case{"thread_low_speed_access_against_accesses",
                     block::thread_low_speed,
                     {quarter, tiny},
                     3,
                     {"Thread:3 The system spent: 2.5 Secs. to Write.", "Thread:3 It was: 1.25 Millions Access/sec.",
                      "Conventionally, it was: 1.19209 MB/sec.", "Thread:3 The system spent: 0.000123 Secs. to Read.",
                      "Thread:3 It was: 7e-06 Millions Access/sec.", "Conventionally, it was: 6.67572e-06 MB/sec."},
                     {"Thread:3 The system spent: 2.5 Secs. to Write.", "Thread:3 It was: 1.25 Millions Accesses/sec.",
                      "Conventionally, it was: 1.19209 MB/sec.", "Thread:3 The system spent: 0.000123 Secs. to Read.",
                      "Thread:3 It was: 7e-06 Millions Accesses/sec.", "Conventionally, it was: 6.67572e-06 MB/sec."}},
        wording_case{
            "region1_summary",
            block::region1_summary,
            {summed},
            0,
            {"", "", "Overall, The system could process: 5e+06 Files/sec.", "Multi-Thread Improvements: 4 times.", ""},
            {"", "", "Overall, The system could process: 5e+06 Files/sec.", "Multi-Thread Improvements: 4 times.", ""}},
        wording_case{"interim_summary_write_then_read",
                     block::interim_summary,
                     {summed, over_nothing},
                     0,
                     {"", "", "Overall, It was: 5 Millions Accesses/sec.to Write",
                      "Conventionally, total writing speed was: 4.76837 MB/sec.", "Multi-Thread Improvements: 4 times.",
                      "Overall, It was: 3e-06 Millions Accesses/sec.to Read",
                      "Conventionally, total reading speed was: 2.86102e-06 MB/sec.",
                      "Multi-Thread Improvements: inf times.", ""},
                     {"", "", "Overall, It was: 5 Millions Accesses/sec.to Write",
                      "Conventionally, total writing speed was: 4.76837 MB/sec.", "Multi-Thread Improvements: 4 times.",
                      "Overall, It was: 3e-06 Millions Accesses/sec.to Read",
                      "Conventionally, total reading speed was: 2.86102e-06 MB/sec.",
                      "Multi-Thread Improvements: inf times.", ""}},
        wording_case{
            "high_write_summary_blank_first",
            block::high_write_summary,
            {summed},
            0,
            {"", "Overall, It was: 5 Millions Accesses/sec.to Write",
             "Conventionally, total writing speed was: 4.76837 MB/sec.", "Multi-Thread Improvements: 4 times."},
            {"", "Overall, It was: 5 Millions Accesses/sec.to Write",
             "Conventionally, total writing speed was: 4.76837 MB/sec.", "Multi-Thread Improvements: 4 times."}},
        wording_case{
            "high_read_summary_blank_last",
            block::high_read_summary,
            {summed},
            0,
            {"Overall, It was: 5 Millions Accesses/sec.to Read",
             "Conventionally, total reading speed was: 4.76837 MB/sec.", "Multi-Thread Improvements: 4 times.", ""},
            {"Overall, It was: 5 Millions Accesses/sec.to Read",
             "Conventionally, total reading speed was: 4.76837 MB/sec.", "Multi-Thread Improvements: 4 times.", ""}},
        wording_case{"region2_high_header",
                     block::region2_high_header,
                     {},
                     0,
                     {"Multi-Thread Enabled:", "High writing and reading speeds:", ""},
                     {"Multi-Thread Enabled:", "High writing and reading speeds:", ""}}),
    [](const testing::TestParamInfo<wording_case>& info) { return std::string(info.param.label); });

// print_block takes only the result file's stream and writes the console text to standard output
// itself, hence the capture. This block suits the test because its two wordings differ by one
// space, so swapped sinks would show.
TEST(print_block, writes_the_console_before_the_result_file) {
    std::ostringstream file;
    testing::internal::CaptureStdout();
    print_block(block::single_file_handling, file, {quarter});
    // Compared as whole strings and not through lines_of, so the final newlines count: the closing
    // "\n\n" is the end of the last line and one blank line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The system spent: 2.5 Secs.\nThe system could process 1.25e+06 Files/sec.\n\n");
    EXPECT_EQ(file.str(), "The system spent: 2.5 Secs.\nThe system could process  1.25e+06 Files/sec.\n\n");
}

// A combination of failures and the exact text each output stream should receive; an empty string
// means that nothing may be written there.
struct failure_case {
    const char* label;
    test_failures failed;
    const char* console;
    const char* error_console;
};

class messages : public testing::TestWithParam<failure_case> {};

// Both streams are captured around one call, so a message sent to the wrong one fails twice: it is
// missing where it belongs and unexpected where it landed.
TEST_P(messages, go_to_their_own_sinks) {
    const failure_case& c = GetParam();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_failures(c.failed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error_console);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
}

// Failed mapping and failed unmapping share one text, while a failed open has its own. The last
// row sets both members at once: the check result goes to standard error and the unopened read
// stream to standard output, and neither message may suppress the other.
INSTANTIATE_TEST_SUITE_P(
    failures, messages,
    testing::Values(failure_case{"none", {}, "", ""},
                    failure_case{"cannot_open", {check_result::open_failed, false}, "", "The File Cannot Be Opened.\n"},
                    failure_case{"map", {check_result::map_failed, false}, "", "FAILED.\n"},
                    failure_case{"unmap", {check_result::unmap_failed, false}, "", "FAILED.\n"},
                    failure_case{"unopened_read_stream_and_unmap",
                                 {check_result::unmap_failed, true},
                                 "Unable to open file\n",
                                 "FAILED.\n"}),
    [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.label); });

// The path has a newline inside it, as result file names do, and must be printed unchanged, so the
// message itself spans two lines. The prompt to press Enter, with two newlines before it, is
// expected whether or not the file was saved.
TEST(print_closing, says_where_the_file_is_or_that_it_is_not) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_closing(true, "/w/r\n.txt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Results have been saved in a file and you can find it at: /w/r\n.txt\n\n\nPress Enter to Exit.\n");
    // GoogleTest allows one capture per stream at a time. Fetching the text above ended the first
    // pair, so the second call needs a new one and its output is judged alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_closing(false, "/w/r\n.txt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The results could not be saved in a file at: /w/r\n.txt\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\nPress Enter to Exit.\n");
}

}  // namespace

// Each doubt gives one line. The doubted figure picks the subject: "the single-thread ...", "the
// team's ...", or the bare test name when both figures are doubted. The server picks the verb
// phrase, and the reason follows the colon.
TEST(print_drive_doubts, names_each_test_once_with_why_and_what_the_counters_saw) {
    // The last two values of a row are a share of the bytes and whether that share is known. With
    // true, 0.004 is printed as "0.4 %" and 0.5 as "50.0 %"; with false the line ends after the
    // reason, so the 0 is not reported as a measurement.
    const std::vector<drive_doubt> doubts = {
        {test_id::file_handling, doubted_figure::both, {server::page_cache, "tmpfs keeps no drive", 0, false}},
        {test_id::high_read,
         doubted_figure::single,
         {server::page_cache, "the kernel kept the file's pages despite the advice", 0.004, true}},
        {test_id::high_write,
         doubted_figure::team,
         {server::both, "its pages were not all written back within it", 0.5, true}},
        {test_id::low_read,
         doubted_figure::both,
         {server::unknown, "the kernel keeps no task I/O accounting here", 0, false}},
    };
    testing::internal::CaptureStdout();
    print_drive_doubts(doubts);
    // The share is worded by direction: a read's bytes "came from storage", a write's "reached the
    // disk within it". An unknown server is not blamed on the page cache; its line says only that
    // reaching the drive could not be shown.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "the file handling was served by the page cache: tmpfs keeps no drive\n"
              "the single-thread high-speed read was served by the page cache: the kernel kept the file's pages "
              "despite the advice; 0.4 % of its bytes came from storage\n"
              "the team's high-speed write was served by both the drive and the page cache: its pages were not all "
              "written back within it; 50.0 % of its bytes reached the disk within it\n"
              "the low-speed read could not be shown to reach the drive: the kernel keeps no task I/O accounting "
              "here\n");
}
