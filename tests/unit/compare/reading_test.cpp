// The reader of result files and transcripts, its consistency checks, the walk and the
// bounded read, on the checked-in runs and small edits of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "compare/reading/bounded_read.h"
#include "compare/reading/checks.h"
#include "compare/reading/result_name.h"
#include "compare/reading/walk.h"
#include "runs.h"

namespace compare {
namespace {

// The fleet's search (machines, the newest collection of each) and the history's (machines).
constexpr search_for fleet_search{true, true};
constexpr search_for machine_search{true, false};

namespace fs = std::filesystem;

const std::string result_name = "results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55:09 2026\n.txt";

TEST(Reader, AResultFileAndItsTranscriptGiveTheSameFigures) {
    const run file = parsed(fixture_text("run-2-threads.result.txt"), "file");
    const run console = parsed(fixture_text("run-2-threads.transcript.txt"), "console");
    for (const run* r : {&file, &console}) {
        EXPECT_TRUE(r->complete);
        EXPECT_EQ(r->threads, 2);
        EXPECT_EQ(r->version, "2025.02.06");
        EXPECT_TRUE(r->flags.empty()) << r->flags.front();
        EXPECT_EQ(r->detail, nullptr);
    }
    EXPECT_FALSE(file.transcript);
    EXPECT_TRUE(console.transcript);
    for (std::size_t f = 0; f < figure_count; ++f) {
        EXPECT_EQ(file.figure(figure_at(f)), console.figure(figure_at(f))) << figure_key(figure_at(f));
        EXPECT_TRUE(has(file.figure(figure_at(f)))) << figure_key(figure_at(f));
    }
    EXPECT_EQ(file.single[index(test::file_handling)].spent, 4.30711);
    EXPECT_EQ(file.single[index(test::file_handling)].rate, 30431.5);
    // A transcript's closing line names the result file, and so its time; a result file's
    // time is in its own name, which the caller reads.
    EXPECT_EQ(console.time, 1797634509);
    EXPECT_TRUE(std::isnan(file.time));
}

TEST(Reader, WhereAnInputStopsFitting) {
    const std::string whole = fixture_text("run-2-threads.result.txt");
    struct row {
        const char* what;
        std::string text;
        std::size_t line;
        const char* expected;  // the start of what was expected
        const char* found;
    };
    const row rows[] = {
        {"a changed line", with(whole, "The system could process", "The system did"), 10, "\"The system could process ",
         "\"The system did  30431.5 Files/sec.\""},
        {"text after the run", whole + "more\n", 91, "the end of the run", "\"more\""},
        {"a last line without its newline", whole + "more", 91, "the end of the run", "\"more\" and no newline"},
        {"nothing", "", 1, "\"Veltorin :: ", "end of file"},
        {"another file", "#!/bin/sh\n", 1, "\"Veltorin :: ", "\"#!/bin/sh\""},
        {"a control byte", with(whole, "Thread(s): 2", "Thread(s): \x1b[2J"), 3, "\"Thread(s): <count>\"",
         "\"Thread(s): \\x1b[2J\""},
    };
    for (const row& r : rows) {
        run out;
        parse_error error;
        EXPECT_FALSE(parse_run(r.text, {}, out, error)) << r.what;
        EXPECT_EQ(error.line, r.line) << r.what;
        EXPECT_EQ(error.expected.rfind(r.expected, 0), 0U) << r.what << ": " << error.expected;
        EXPECT_EQ(error.found, r.found) << r.what;
    }
}

TEST(Reader, AnInputThatEndsEarlyIsAnIncompleteRun) {
    const std::string whole = fixture_text("run-2-threads.result.txt");
    const run cut = parsed(whole.substr(0, whole.find("Multi-Thread Enabled:")), "cut");
    EXPECT_FALSE(cut.complete);
    EXPECT_TRUE(has(cut.single[index(test::high_write)].rate));
    EXPECT_TRUE(std::isnan(cut.overall[index(test::file_handling)]));
    ASSERT_EQ(cut.flags.size(), 1U);
    EXPECT_EQ(cut.flags[0].rfind("incomplete: the input ends at line 32, in ", 0), 0U) << cut.flags[0];
}

TEST(Reader, KeepsTheThreadsOnlyWhenAsked) {
    const std::string text = fixture_text("run-16-threads.result.txt");
    parse_options spread;
    spread.keep_thread_spread = true;
    parse_options lines = spread;
    lines.keep_thread_lines = true;
    const run kept_spread = parsed(text, "spread", spread);
    const run kept_lines = parsed(text, "lines", lines);
    ASSERT_NE(kept_spread.detail, nullptr);
    for (const test t : all_tests) {
        EXPECT_EQ(kept_spread.spread(t).count, 16U);
        EXPECT_TRUE(kept_spread.thread_lines(t).empty());
        EXPECT_EQ(kept_lines.thread_lines(t).size(), 16U);
        EXPECT_NEAR(kept_lines.spread(t).sum, kept_lines.overall[index(t)], 1e-5 * kept_lines.overall[index(t)]);
    }
}

TEST(Checks, FlagWhatThePrintedFiguresDisagreeOn) {
    const std::string whole = fixture_text("run-2-threads.result.txt");
    struct row {
        const char* what;
        std::string text;
        const char* flag;  // what the one flag begins with
    };
    const row rows[] = {
        {"a time against the test's fixed work", with(whole, "spent: 4.30711 Secs.", "spent: 5.30711 Secs."),
         "single file handling: 5.30711 s at 30431.5 files/s is 161503, not the test's 131072"},
        {"megabytes against millions", with(whole, "it was: 1.20961 MB/sec.", "it was: 1.5 MB/sec."),
         "single low-speed write: 1.26837 millions a second is 1.20961 MB/s, printed 1.5"},
        {"an improvement against overall ÷ single", with(whole, "Improvements: 1.99458 times", "Improvements: 3 times"),
         "improvement file handling: 3 printed, overall ÷ single is 1.99459"},
        {"the team against the banner", with(whole, "Thread(s): 2", "Thread(s): 3"),
         "Thread(s): 3, but 2 threads printed "},
        {"a thread twice",
         with(with(whole, "Thread:1 The system spent: 4.25341", "Thread:0 The system spent: 4.25341"),
              "Thread:1 The system could process 30815.7", "Thread:0 The system could process 30815.7"),
         "thread 0 printed "},
        {"nan", with(whole, "process  30431.5 Files", "process  nan Files"), "single file handling: printed as nan"},
        {"an infinite time at a rate of nothing",
         with(with(whole, "spent: 4.30711 Secs.", "spent: inf Secs."), "process  30431.5 Files", "process  0 Files"),
         "single file handling: inf s at 0 files/s is no amount of work, not the test's 131072"},
    };
    for (const row& r : rows) {
        const run out = parsed(r.text, r.what);
        ASSERT_FALSE(out.flags.empty()) << r.what;
        EXPECT_EQ(out.flags[0].rfind(r.flag, 0), 0U) << r.what << ": " << out.flags[0];
    }
}

TEST(ResultName, TheStampAndTheTimeInUtcOnly) {
    EXPECT_TRUE(is_result_file_name(result_name));
    EXPECT_FALSE(is_result_file_name("results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55:09 2026.txt"));
    EXPECT_EQ(result_name_stamp(result_name), "UTC time Fri Dec 18 22:55:09 2026");
    EXPECT_EQ(result_name_stamp("run-01.result.txt"), "run-01.result.txt");
    struct row {
        const char* text;
        double expected;
    };
    const row rows[] = {
        {"runs/results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55:09 2026\n.txt", 1797634509},
        {"results_drives_Linux_x86 @ GMT time Thu Jan  1 00:00:00 1970\n.txt", 0},
        {"Results have been saved in a file and you can find it at: /srv/results_drives_Linux_x86 @ UTC time Fri Dec "
         "18 22:55:09 2026",
         1797634509},
        {"results_drives_Linux_x86 @ CST time Fri Dec 18 22:55:09 2026\n.txt", NAN},  // three zones are CST
        {"results_drives_Linux_x86 @ UTC time Fri Dex 18 22:55:09 2026\n.txt", NAN},
        {"results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55\n.txt", NAN},
        {"run-01.result.txt", NAN},
        // Read exactly or not at all: nothing after the year, a day of that month, the weekday
        // of that date, a second of 60 only where a leap second was, a year from 1970.
        {"results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55:09 2026 junk\n.txt", NAN},
        {"results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55:09 20261\n.txt", NAN},
        {"results_drives_Linux_x86 @ UTC time Mon Feb 30 03:00:00 2026\n.txt", NAN},
        {"results_drives_Linux_x86 @ UTC time Thu Dec 18 22:55:09 2026\n.txt", NAN},
        {"results_drives_Linux_x86 @ UTC time Wed Dec 31 23:59:60 2025\n.txt", NAN},
        {"results_drives_Linux_x86 @ UTC time Sat Dec 31 23:59:60 2016\n.txt", 1483228800},
        {"results_drives_Linux_x86 @ UTC time Mon Jan  1 00:00:00    0\n.txt", NAN},
        {"results_drives_Linux_x86 @ UTC time Sat Feb 29 12:00:00 2020\n.txt", 1582977600},
        {"results_drives_Linux_x86 @ UTC time Fri Dec 18 24:00:00 2026\n.txt", NAN},
    };
    // Each row's time as `read` gives it: exactly the second expected, or none at all.
    const auto expect_times = [](const auto& table, double (*read)(std::string_view)) {
        for (const row& r : table) {
            const double found = read(r.text);
            if (std::isnan(r.expected)) {
                EXPECT_TRUE(std::isnan(found)) << r.text;
            } else {
                EXPECT_EQ(found, r.expected) << r.text;
            }
        }
    };
    expect_times(rows, time_in_result_name);
    // A run kept under another name takes the time its collection is named by.
    const row collections[] = {
        {"host-01/20261218T225509Z/run.txt", 1797634509},
        {"20200229T120000Z/run.txt", 1582977600},
        {"host-01/20210229T120000Z/run.txt", NAN},  // no such day
        {"host-01/20261218T245509Z/run.txt", NAN},
        {"host-01/20261218T225509Z-copy/run.txt", NAN},
        {"host-01/20261218T225509Z", NAN},  // the directory itself holds no run
        {"run.txt", NAN},
    };
    expect_times(collections, time_of_collection);
}

// A directory of its own under the system's temporary directory, removed at the end.
class scratch {
  public:
    scratch() {
        std::string pattern = (fs::temp_directory_path() / "compare-unit-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
        EXPECT_FALSE(path_.empty());
    }
    ~scratch() { fs::remove_all(path_); }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    std::string file(const std::string& relative, const std::string& text = "x\n") const {
        const fs::path p = fs::path(path_) / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string operator/(const std::string& relative) const { return (fs::path(path_) / relative).string(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(Walk, FindsResultFilesInPathOrderAndNeverThroughALink) {
    const scratch d;
    d.file("a/" + result_name);
    d.file("a/notes.txt");
    d.file("b/week2/" + result_name);
    d.file("b/week1/" + result_name);
    d.file("c/failed", "the disk is full\nand more\n");
    fs::create_directories(d / "d");
    fs::create_directory_symlink(d / "a", d / "e");  // a machine's directory, linked
    d.file("g/x.txt");
    fs::create_symlink(d / ("a/" + result_name), d / ("g/" + result_name));  // a result file, linked

    const found_inputs plain = find_inputs({d.path()}, {});
    ASSERT_EQ(plain.sources.size(), 3U);
    EXPECT_EQ(plain.sources[0].path, d / ("a/" + result_name));
    EXPECT_EQ(plain.sources[1].path, d / ("b/week1/" + result_name));
    EXPECT_EQ(plain.sources[2].path, d / ("b/week2/" + result_name));
    EXPECT_EQ(plain.sources[0].label, "a");
    EXPECT_EQ(plain.sources[1].label, "week1");
    EXPECT_TRUE(plain.sources[0].walked);
    EXPECT_TRUE(plain.errors.empty());
    EXPECT_TRUE(plain.without_result.empty());

    const found_inputs fleet = find_inputs({d.path()}, {}, machine_search);
    ASSERT_EQ(fleet.sources.size(), 3U);
    EXPECT_EQ(fleet.sources[1].label, "b");  // however deep it lies
    EXPECT_EQ(fleet.sources[2].machine, "b");
    ASSERT_EQ(fleet.without_result.size(), 3U);
    EXPECT_EQ(fleet.without_result[0].label, "c");
    EXPECT_EQ(fleet.without_result[0].reason, "the disk is full");
    EXPECT_EQ(fleet.without_result[1].label, "d");
    EXPECT_EQ(fleet.without_result[1].reason, "no result file");
    EXPECT_EQ(fleet.without_result[2].label, "g");  // its only result file is a link

    const found_inputs labelled = find_inputs({d / "b", d / "c"}, {"old"});
    ASSERT_EQ(labelled.sources.size(), 2U);
    EXPECT_EQ(labelled.sources[0].label, "old");
    ASSERT_EQ(labelled.errors.size(), 1U);
    EXPECT_EQ(labelled.errors[0], d / "c" + ": no result file in it");

    const found_inputs named = find_inputs({d / ("a/" + result_name), "-"}, {});
    ASSERT_EQ(named.sources.size(), 2U);
    EXPECT_FALSE(named.sources[0].walked);
    EXPECT_EQ(named.sources[0].label, "a");
    EXPECT_EQ(named.sources[1].label, "stdin");
}

// A recipe run every week keeps each collection in a directory named by its UTC time: the
// fleet is each machine's newest collection, with the few before it for the machine's noise;
// the history every one.
TEST(Walk, AFleetIsEachMachinesNewestCollection) {
    const scratch d;
    d.file("weekly/20261205T030000Z/" + result_name);
    d.file("weekly/20261212T030000Z/" + result_name);
    d.file("weekly/20261212T030000Z/transcript.txt");
    d.file("weekly/old-layout/" + result_name);  // not a collection: left out beside them
    d.file("broke/20261205T030000Z/" + result_name);
    d.file("broke/20261212T030000Z/failed", "the drive was not mounted\n");
    d.file("plain/" + result_name);
    d.file("plain/20261212T030000Z-not-a-time/" + result_name);
    fs::create_directories(d / "linked");
    fs::create_directory_symlink(d / "weekly/20261205T030000Z", d / "linked/20991231T000000Z");
    d.file("linked/20261201T000000Z/" + result_name);

    const found_inputs fleet = find_inputs({d.path()}, {}, fleet_search);
    std::vector<std::string> paths;
    std::vector<std::string> earlier;
    for (const source& s : fleet.sources) {
        (s.earlier ? earlier : paths).push_back(s.path);
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{d / ("linked/20261201T000000Z/" + result_name),
                                        d / ("plain/20261212T030000Z-not-a-time/" + result_name),
                                        d / ("plain/" + result_name), d / ("weekly/20261212T030000Z/" + result_name)}));
    // A failed newest week leaves its machine FAILED, however good the week before it.
    EXPECT_EQ(earlier, (std::vector<std::string>{d / ("broke/20261205T030000Z/" + result_name),
                                                 d / ("weekly/20261205T030000Z/" + result_name)}));
    EXPECT_EQ(fleet.sources.back().machine, "weekly");
    ASSERT_EQ(fleet.without_result.size(), 1U);
    EXPECT_EQ(fleet.without_result[0].label, "broke");
    EXPECT_EQ(fleet.without_result[0].reason, "the drive was not mounted");

    const found_inputs history = find_inputs({d.path()}, {}, machine_search);
    EXPECT_EQ(history.sources.size(), 7U);  // every collection, and nothing through the link
    EXPECT_TRUE(history.without_result.empty());

    // A labelled directory is one machine, and its newest collection too.
    const found_inputs labelled = find_inputs({d / "weekly", d / "broke"}, {"/srv/data", "/srv/broke"}, fleet_search);
    ASSERT_EQ(labelled.sources.size(), 3U);
    EXPECT_EQ(labelled.sources[0].path, d / ("weekly/20261212T030000Z/" + result_name));
    EXPECT_EQ(labelled.sources[0].label, "/srv/data");
    EXPECT_FALSE(labelled.sources[0].earlier);
    EXPECT_TRUE(labelled.sources[1].earlier);
    EXPECT_EQ(labelled.sources[1].label, "/srv/data");
    EXPECT_TRUE(labelled.sources[2].earlier);
    EXPECT_EQ(labelled.sources[2].label, "/srv/broke");
    ASSERT_EQ(labelled.without_result.size(), 1U);
    EXPECT_EQ(labelled.without_result[0].label, "/srv/broke");
    EXPECT_EQ(labelled.without_result[0].reason, "the drive was not mounted");
    EXPECT_TRUE(labelled.errors.empty());

    // A host that names a collection by a time to come (or by no time) cannot pin its
    // newest with it: left out by name, its week before is the newest.
    const scratch pinned;
    pinned.file("m/20261212T030000Z/" + result_name);
    pinned.file("m/29991231T000000Z/" + result_name);
    pinned.file("m/20261399T030000Z/" + result_name);
    const found_inputs honest = find_inputs({pinned.path()}, {}, fleet_search);
    ASSERT_EQ(honest.sources.size(), 1U);
    EXPECT_EQ(honest.sources[0].path, pinned / ("m/20261212T030000Z/" + result_name));
    ASSERT_EQ(honest.notes.size(), 2U);
    const std::string said = honest.notes[0] + "\n" + honest.notes[1];  // in the order the walk met them
    EXPECT_NE(said.find("29991231T000000Z: a collection named by a time to come: left out"), std::string::npos) << said;
    EXPECT_NE(said.find("20261399T030000Z: named as a collection but by no real time"), std::string::npos) << said;
    const found_inputs labelled_pinned = find_inputs({pinned / "m"}, {"m"}, fleet_search);
    ASSERT_EQ(labelled_pinned.sources.size(), 1U);
    EXPECT_EQ(labelled_pinned.sources[0].path, pinned / ("m/20261212T030000Z/" + result_name));

    // A newest week whose run is under way (a fresh transcript, no result, no failed): the
    // week before it is the newest, with a note; not once the run is older than a run can be,
    // nor with a failed in it.
    const scratch busy;
    busy.file("m/20261205T030000Z/" + result_name);
    const std::string transcript = busy.file("m/20261212T030000Z/transcript.txt", "the run so far\n");
    const auto newest_of_busy = [&] { return find_inputs({busy.path()}, {}, fleet_search); };
    found_inputs seen = newest_of_busy();
    ASSERT_EQ(seen.sources.size(), 1U);
    EXPECT_FALSE(seen.sources[0].earlier);
    EXPECT_EQ(seen.sources[0].path, busy / ("m/20261205T030000Z/" + result_name));
    ASSERT_EQ(seen.notes.size(), 1U);
    EXPECT_NE(seen.notes[0].find("20261212T030000Z: a run under way, its week before is read"), std::string::npos);
    EXPECT_TRUE(seen.without_result.empty());
    const auto hours_ago = [](const std::string& path, int hours) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
    };
    // Older than a run can be, or with a failed: the newest week, with no result: FAILED.
    hours_ago(transcript, 5);
    seen = newest_of_busy();
    EXPECT_TRUE(seen.notes.empty());
    ASSERT_EQ(seen.without_result.size(), 1U);
    EXPECT_EQ(seen.without_result[0].label, "m");
    hours_ago(transcript, 0);
    busy.file("m/20261212T030000Z/failed", "the drive was not mounted\n");
    seen = newest_of_busy();
    EXPECT_TRUE(seen.notes.empty());
    ASSERT_EQ(seen.without_result.size(), 1U);
    EXPECT_EQ(seen.without_result[0].reason, "the drive was not mounted");

    // Of many weeks, the newest and the few before it are read, the rest not at all.
    const scratch many;
    for (int week = 10; week < 30; ++week) {
        many.file("m/202610" + std::to_string(week) + "T030000Z/" + result_name);
    }
    const found_inputs weeks = find_inputs({many.path()}, {}, fleet_search);
    ASSERT_EQ(weeks.sources.size(), 1 + earlier_collections_read);
    EXPECT_EQ(weeks.sources[0].path, many / ("m/20261029T030000Z/" + result_name));
    EXPECT_EQ(weeks.sources[1].path,  // the earliest read, in path order
              many / ("m/202610" + std::to_string(29 - earlier_collections_read) + "T030000Z/" + result_name));

    // A machine's own directory of collections is that one machine, named by itself, in the
    // history (every collection), the fleet (its newest) and the table alike.
    for (const std::string& argument : {d / "weekly", d / "weekly/", d / "weekly/."}) {
        const found_inputs history_of_one = find_inputs({argument}, {}, machine_search);
        EXPECT_EQ(history_of_one.sources.size(), 3U) << argument;  // old-layout's run is the machine's too
        for (const source& s : history_of_one.sources) {
            EXPECT_EQ(s.label, "weekly") << s.path;
        }
    }
    const found_inputs only_weeks = find_inputs({d / "broke"}, {}, machine_search);
    ASSERT_EQ(only_weeks.sources.size(), 1U);
    EXPECT_EQ(only_weeks.sources[0].label, "broke");
    const found_inputs newest_of_one = find_inputs({d / "broke"}, {}, fleet_search);
    ASSERT_EQ(newest_of_one.sources.size(), 1U);  // only its week before, for its noise
    EXPECT_TRUE(newest_of_one.sources[0].earlier);
    ASSERT_EQ(newest_of_one.without_result.size(), 1U);
    EXPECT_EQ(newest_of_one.without_result[0].label, "broke");
    EXPECT_EQ(newest_of_one.without_result[0].reason, "the drive was not mounted");
    const found_inputs table = find_inputs({d / "broke"}, {});
    ASSERT_EQ(table.sources.size(), 1U);
    EXPECT_EQ(table.sources[0].label, "broke");
}

// People rename result files (the benchmark's names hold a newline): a file that begins with
// the banner is a run where no file of the benchmark's own name stands beside it.
TEST(Walk, RenamedResultFilesAreFoundByWhatTheyHold) {
    const scratch d;
    const std::string result = fixture_text("run-2-threads.result.txt");
    d.file("renamed/run-01.result.txt", result);
    d.file("renamed/run-02.txt", result);
    d.file("renamed/README.md", "# two runs\n");
    d.file("renamed/failed", "an old reason\n");  // a recipe's, never counted
    d.file("renamed/short.txt", result.substr(0, 20));
    ::mkfifo((d / "renamed/fifo.txt").c_str(), 0600);  // passed over, never waited on
    fs::create_symlink(d / "renamed/run-01.result.txt", d / "renamed/linked.txt");
    d.file("named/" + result_name, result);
    d.file("named/copy.txt", result);  // beside a named one: a copy, not a second run

    const found_inputs plain = find_inputs({d / "renamed", d / "named"}, {});
    std::vector<std::string> paths;
    for (const source& s : plain.sources) {
        paths.push_back(s.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{d / "renamed/run-01.result.txt", d / "renamed/run-02.txt",
                                               d / ("named/" + result_name)}));
    EXPECT_TRUE(plain.errors.empty());
    EXPECT_EQ(plain.passed_over, 2U);  // README.md and short.txt

    // In a fleet, a machine of renamed runs has them: it is not a machine without a result.
    const found_inputs fleet = find_inputs({d.path()}, {}, fleet_search);
    EXPECT_EQ(fleet.sources.size(), 3U);
    EXPECT_TRUE(fleet.without_result.empty());
}

TEST(BoundedRead, ReadsAWholeFileAndNoMoreThanTheBound) {
    const scratch d;
    std::string buffer;
    std::string error;
    const std::string text = fixture_text("run-2-threads.result.txt");
    EXPECT_TRUE(read_whole(d.file("run.txt", text), buffer, error, true)) << error;
    EXPECT_EQ(buffer, text);
    // A sparse file past the bound is refused by its size, a device that never ends once
    // the bound is read.
    const std::string large = d.file("large.txt", "");
    fs::resize_file(large, largest_input + 1);
    EXPECT_FALSE(read_whole(large, buffer, error, true));
    EXPECT_EQ(error, "larger than 16 MiB, which no run of dunmere-drives is");
    fs::resize_file(large, largest_input);
    EXPECT_TRUE(read_whole(large, buffer, error, true)) << error;
    EXPECT_EQ(buffer.size(), largest_input);
    EXPECT_FALSE(read_whole("/dev/zero", buffer, error, false));
    EXPECT_EQ(error, "larger than 16 MiB, which no run of dunmere-drives is");
}

TEST(BoundedRead, AWalkedPathIsAPlainFileOrNothing) {
    const scratch d;
    std::string buffer;
    std::string error;
    const std::string target = d.file("run.txt", "a run\n");
    fs::create_symlink(target, d / "link.txt");
    ASSERT_EQ(::mkfifo((d / "fifo.txt").c_str(), 0600), 0);
    struct row {
        std::string path;
        bool walked;
        bool read;
        const char* error;
    };
    const row rows[] = {
        {d / "link.txt", true, false, "a link, not read"},
        {d / "link.txt", false, true, ""},                    // named by the user: followed
        {d / "fifo.txt", true, false, "not a regular file"},  // and never waited on
        {d.path(), false, false, "Is a directory"},
        {d / "none.txt", true, false, "No such file or directory"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(read_whole(r.path, buffer, error, r.walked), r.read) << r.path;
        EXPECT_EQ(error, r.error) << r.path;
    }
}

TEST(Reader, ATerminalsCopyReadsWithANote) {
    const std::string transcript = fixture_text("run-2-threads.transcript.txt");
    std::string crlf;
    for (const char c : transcript) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    struct row {
        const char* what;
        std::string text;
        std::vector<std::string> notes;
    };
    const row rows[] = {
        {"CRLF", crlf, {"CRLF line endings, read as the benchmark's LF"}},
        {"Enter pressed twice", transcript + "\n\n", {"2 blank lines after the run, left out"}},
        {"no newline", transcript.substr(0, transcript.size() - 1), {"no newline at its end, read as if it had one"}},
        {"all three",
         crlf.substr(0, crlf.size() - 2),
         {"CRLF line endings, read as the benchmark's LF", "no newline at its end, read as if it had one"}},
    };
    const run plain = parsed(transcript, "plain");
    for (const row& r : rows) {
        const run copy = parsed(r.text, r.what);
        EXPECT_TRUE(copy.complete) << r.what;
        EXPECT_EQ(copy.notes, r.notes) << r.what;
        EXPECT_TRUE(copy.flags.empty()) << r.what;
        for (std::size_t f = 0; f < figure_count; ++f) {
            EXPECT_EQ(copy.figure(figure_at(f)), plain.figure(figure_at(f))) << r.what;
        }
        EXPECT_EQ(copy.time, plain.time) << r.what;
    }
    // A run cut off inside a line stays the incomplete run it is.
    const std::string result = fixture_text("run-2-threads.result.txt");
    const run cut = parsed(result.substr(0, result.find("Multi-Thread Enabled:") + 10), "cut");
    EXPECT_FALSE(cut.complete);
    EXPECT_TRUE(cut.notes.empty());
}

}  // namespace
}  // namespace compare
