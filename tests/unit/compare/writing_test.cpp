// Each writer on small runs: what it must escape, what its format promises, and the table
// of writers that --format, --help and the dispatch read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "compare/ground/spelling.h"
#include "compare/writing/words.h"
#include "compare/writing/writers.h"
#include "runs.h"

namespace compare {
namespace {

// The table view of labelled copies of the two-thread run: `labels[0]` is the baseline.
view_result table_of(const std::vector<std::string>& labels) {
    view_result r;
    const std::string text = fixture_text("run-2-threads.result.txt");
    for (const std::string& label : labels) {
        // Each label gets a run parsed from the same text, so the groups differ in name alone and
        // every ratio against the baseline is 1 where there is a figure.
        r.runs.push_back(parsed(text, label));
    }
    std::string error;
    // The judging is stored in the result itself, so a test that changes `runs` afterwards must
    // call `judge` again before it writes. EXPECT is used because the ASSERT macros return without
    // a value and do not compile in a function that returns one.
    EXPECT_TRUE(judge(r, {}, error)) << error;
    return r;
}

// Runs one writer into memory and returns its whole output. Only the colour is set here; a test
// that needs another field of `style`, such as the host, has to call `write` itself.
std::string written(const writer& w, const view_result& r, bool colour = false) {
    std::ostringstream out;
    style look;
    look.colour = colour;
    w.write(out, r, look);
    return out.str();
}

std::string written(const char* format, const view_result& r, bool colour = false) {
    return written(writer_named(format), r, colour);
}

// Counts matches that may overlap, since the search resumes one byte after each hit: "aa" is found
// twice in "aaa". An empty part would count one more than the text's length.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(Writers, OneTableForTheOptionItsHelpAndTheDispatch) {
    // The order is part of the expectation: the names come out in the order of the help text, with
    // the default first.
    EXPECT_EQ(writer_names(), (std::vector<std::string>{"text", "csv", "json", "html", "prometheus"}));
    EXPECT_EQ(writers_help(),
              "text (default), csv, json, html, or prometheus (the text exposition format, for node_exporter's"
              " textfile collector: the table, fleet and history views)");
    EXPECT_STREQ(writer_named("html").name, "html");
    EXPECT_EQ(refusal(writer_named("prometheus"), view::threads),
              "--format prometheus writes the table, fleet and history views, not the per-thread view");
    EXPECT_EQ(refusal(writer_named("prometheus"), view::history), "");
    std::set<std::string> names;
    for (const writer& w : writers()) {
        // This stops the test on a null name, because the checks below build strings from it and
        // stream it.
        ASSERT_NE(w.name, nullptr);
        EXPECT_NE(w.write, nullptr) << w.name;
        // `insert` returns false in `second` for a name already in the set, which is how a
        // repeated row shows.
        EXPECT_TRUE(names.insert(w.name).second) << w.name << " is two rows";
        EXPECT_NE(w.views, 0U) << w.name << " writes no view";
        EXPECT_EQ(refusal(w, view::table), "") << w.name;
        EXPECT_EQ(refusal(w, view::fleet), "") << w.name;
        // A writer that refuses a view names the views it writes, and the one asked for.
        for (const view_name& v : view_names) {
            // An empty refusal means that the writer serves the view. Anything else must be the
            // exact sentence built from the writer's own list of views, so the message cannot
            // drift from the table.
            const std::string refused = refusal(w, v.of);
            EXPECT_TRUE(refused.empty() || refused == std::string("--format ") + w.name + " writes " +
                                                          views_written(w) + ", not the " + v.words + " view")
                << refused;
            // The list is placed straight after "writes", so it has to begin with its article.
            // `rfind` from position 0 tests for a prefix.
            EXPECT_TRUE(refused.empty() || views_written(w).rfind("the ", 0) == 0) << refused;
        }
    }
    EXPECT_EQ(writers().front().views, every_view) << "the default writes every view";
}

TEST(Writers, EachWritesEveryViewItServes) {
    const std::string text = fixture_text("run-2-threads.result.txt");
    for (const view_name& name : view_names) {
        const view v = name.of;
        view_result r;
        r.chosen = v;
        parse_options keep;
        keep.keep_thread_spread = keep.keep_thread_lines = true;
        // Twelve runs, 604800 seconds (seven days) apart, each give a view something to show. Most
        // views get two groups of six, "m" and "n"; the history view gets all twelve under "m", as
        // one series.
        for (int week = 0; week < 12; ++week) {
            r.runs.push_back(parsed(text, week < 6 ? "m" : v == view::history ? "m" : "n", keep));
            r.runs.back().time = 1.8e9 + 604800.0 * week;
        }
        std::string error;
        ASSERT_TRUE(judge(r, {}, error)) << error;
        for (const writer& w : writers()) {
            // A writer is only asked for views it does not refuse. The size check after it shows
            // that something substantial came out, not that the content is right; the tests for
            // each format look at that.
            if (refusal(w, v).empty()) {
                EXPECT_GT(written(w, r).size(), 100U) << w.name << " " << static_cast<int>(v);
            }
        }
    }
}

TEST(Text, ColoursOnlyWhenAsked) {
    view_result r;
    // The groups centre on 100 and 50 with little spread, and three runs a side, so the verdict is
    // clearly "slower" and there is a word to colour.
    r.runs = groups_of({100, 101, 99}, {50, 51, 49});
    std::string error;
    ASSERT_TRUE(judge(r, {}, error)) << error;
    const std::string plain = written("text", r);
    EXPECT_EQ(plain.find('\033'), std::string::npos);
    EXPECT_NE(plain.find("slower"), std::string::npos);
    // With colour on, the red code and the reset must sit directly around the verdict, so the
    // colour does not run on into the text after it.
    EXPECT_NE(written("text", r, true).find("\033[31mslower\033[0m"), std::string::npos);
}

TEST(Text, AnswersFoldWithinTheWidthAndNameTheNearestFigure) {
    const std::string text = fixture_text("run-2-threads.result.txt");
    view_result r;
    // The two sets overlap: 30512.7 in the slower one is above 30431.5 in the faster. The
    // difference is therefore small enough to be reported as the nearest figure rather than as a
    // change.
    const char* faster[] = {"30431.5", "30900.1", "31377.9"};
    const char* slower[] = {"29981.2", "30512.7", "30158.4"};
    for (const char* rate : faster) {
        // `with` also checks that the text to replace is present, two spaces included. The first
        // rate replaces the figure with itself, and the other figures stay identical in all six
        // runs.
        r.runs.push_back(parsed(with(text, "process  30431.5", std::string("process  ") + rate), "before"));
    }
    const std::string later(70, 'b');  // a label long enough to take the answer past the width
    for (const char* rate : slower) {
        r.runs.push_back(parsed(with(text, "process  30431.5", std::string("process  ") + rate), later));
    }
    std::string error;
    ASSERT_TRUE(judge(r, {}, error)) << error;
    const std::string out = written("text", r);
    // The quoted label, " against " and "before" with its quotes and colon already take 90 of the
    // 120 columns, which forces a fold soon after.
    const std::size_t answer = out.find("\"" + later + "\" against \"before\":");
    ASSERT_NE(answer, std::string::npos) << out;
    std::istringstream rest(out.substr(answer));
    std::string line;
    std::string whole;
    std::getline(rest, line);
    EXPECT_LE(line.size(), 120U) << line;
    whole = line;
    std::size_t folded = 0;
    // Continuation lines are known by an indent of two spaces; the first line without it ends the
    // answer.
    while (std::getline(rest, line) && line.rfind("  ", 0) == 0) {
        EXPECT_LE(line.size(), 120U) << line;
        // Dropping one of the two spaces leaves the other as the gap between words, so a phrase
        // split by a fold can still be found in `whole`.
        whole += line.substr(1);
        ++folded;
    }
    // Without a fold, the width checks would have passed on a short answer and shown nothing about
    // folding.
    EXPECT_GT(folded, 0U) << whole;
    // The one figure that moved is the nearest to a call: its own ratio and p.
    EXPECT_NE(whole.find("nearest: single file handling x0.978, p "), std::string::npos) << whole;
}

TEST(Text, EveryByteFromAnInputIsEscaped) {
    // The label holds a terminal sequence that sets the window title, then a byte that is not
    // UTF-8. Colour is off, so an escape byte in the output could only have come from the label.
    const std::string text = written("text", table_of({"base", "evil\033]0;title\007\xff"}));
    EXPECT_EQ(text.find('\033'), std::string::npos);
    EXPECT_EQ(text.find('\007'), std::string::npos);
    EXPECT_NE(text.find("evil\\x1b]0;title\\x07\\xff"), std::string::npos);
}

TEST(Csv, OneRecordAFigureInFieldsASpreadsheetCannotRun) {
    const std::string csv = written("csv", table_of({"base", "=cmd|' /c calc'!A0,\"x\"\033"}));
    // One header line, then one line per figure for each of the two runs. The count only fits if
    // the last record ends in CR LF too.
    EXPECT_EQ(count_of(csv, "\r\n"), 1 + 2 * figure_count);
    EXPECT_EQ(csv.rfind("label,path,threads,version,source,complete,figure,unit,value,ratio,", 0), 0U);
    // Three rules meet in one field. An apostrophe goes before the leading "=" so that a
    // spreadsheet takes it as text, the comma and quotes cause the field to be quoted with its
    // inner quotes doubled, and the control byte is spelt \x1b.
    EXPECT_NE(csv.find("\r\n\"'=cmd|' /c calc'!A0,\"\"x\"\"\\x1b\",\""), std::string::npos);
    EXPECT_NE(csv.find(",2,2025.02.06,result file,yes,single.file_handling,files/s,30431.5,"), std::string::npos);
}

TEST(Json, ADocumentWithNullForWhatIsNotANumber) {
    view_result r = table_of({"base", "other"});
    // The run is changed after `table_of` has judged it, so the second `judge` below is needed for
    // the groups to see the missing rate.
    r.runs[1].single[index(test::low_read)].rate = missing;
    std::string error;
    ASSERT_TRUE(judge(r, {}, error)) << error;
    // `parse` throws on anything that is not valid JSON, such as a bare nan, so this line also
    // checks the document as a whole.
    const nlohmann::json doc = nlohmann::json::parse(written("json", r));
    EXPECT_EQ(doc["schema"], 6);
    EXPECT_EQ(doc["view"], "table");
    EXPECT_EQ(doc["baseline"], "base");
    // This has to stop the test: `doc` is const, and indexing a const array past its end is
    // undefined in this library.
    ASSERT_EQ(doc["groups"].size(), 2U);
    const nlohmann::json& other = doc["groups"][1]["figures"];
    EXPECT_TRUE(other["single.low_read"]["median"].is_null());
    // The group has a single run, so its median is that run's own figure; one run is also why the
    // verdict is "too few runs".
    EXPECT_EQ(other["single.file_handling"]["median"], 30431.5);
    EXPECT_EQ(other["single.file_handling"]["verdict"], "too few runs");
    EXPECT_EQ(doc["runs"].size(), 2U);
}

TEST(Html, InputsAreTextAndThePageFetchesNothing) {
    const std::string page = written("html", table_of({"base", "<script>alert(1)</script>"}));
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0U);
    // The check covers the whole page, so the writer cannot use a script element of its own
    // either. In the same way, the search for "http" below rules out even a plain link.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.find(" src="), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos);
}

TEST(Prometheus, GaugesInBaseUnitsWithoutTimestamps) {
    view_result r = table_of({"m1"});
    r.runs[0].single[index(test::low_read)].rate = missing;
    std::string error;
    ASSERT_TRUE(judge(r, {}, error)) << error;
    const std::string text = written("prometheus", r);
    EXPECT_NE(text.find("# HELP dunmere_files_per_second "), std::string::npos);
    EXPECT_NE(text.find("# TYPE dunmere_files_per_second gauge\n"), std::string::npos);
    // The leading line break pins the sample to the start of a line, so the name cannot match
    // inside a longer one or in a HELP line.
    EXPECT_NE(text.find("\ndunmere_files_per_second{label=\"m1\",test=\"file_handling\",scope=\"single\","
                        "threads=\"2\",statistic=\"newest\"} 30431.5\n"),
              std::string::npos);
    // Millions of accesses and megabytes come in accesses and bytes.
    EXPECT_NE(text.find("test=\"low_write\",scope=\"single\",threads=\"2\",statistic=\"newest\"} 1268370\n"),
              std::string::npos);
    // The expected value is 1416.21 x 1048576, so a megabyte counts as 1048576 bytes here, not as
    // 1000000.
    EXPECT_NE(text.find("test=\"high_read\",scope=\"single\",threads=\"2\",statistic=\"newest\"} 1485003816.96\n"),
              std::string::npos);
    EXPECT_EQ(text.find("test=\"low_read\",scope=\"single\""), std::string::npos);  // no sample for no figure
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line[0] != '#') {
            // The search for a space starts at the closing brace, so spaces inside label values do
            // not count. The first space after the brace must also be the last in the line; a
            // timestamp would add another. A sample without braces fails as well.
            EXPECT_EQ(line.find(' ', line.find('}')), line.rfind(' ')) << "one value, no timestamp: " << line;
        }
    }
}

// A host's weekly runs are a machine per measured directory: --host makes the host the
// machine and each directory a label of its own, escaped as any label is.
TEST(Prometheus, AHostsDirectoriesAreLabelsOfTheirOwn) {
    view_result r = table_of({"/srv/data", "/srv/\"odd\""});
    std::string error;
    ASSERT_TRUE(judge(r, {}, error)) << error;
    std::ostringstream out;
    style look;
    // With a host set, the samples carry `machine` and `directory` in place of `label`; the last
    // check of this test makes sure that `label` is gone.
    look.host = "node-7";
    writer_named("prometheus").write(out, r, look);
    const std::string text = out.str();
    EXPECT_NE(
        text.find("\ndunmere_files_per_second{machine=\"node-7\",directory=\"/srv/data\",test=\"file_handling\","),
        std::string::npos);
    EXPECT_NE(text.find("\ndunmere_runs{machine=\"node-7\",directory=\"/srv/\\\"odd\\\"\"} 1\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("label=\""), std::string::npos);
}

// The history's gauges, which alert rules read: a figure's latest change, with its interval
// and its date, and only for a figure that changed.
TEST(Prometheus, TheHistorysLatestChange) {
    view_result r;
    r.chosen = view::history;
    // The history is filled by hand and `judge` is not called, so the test covers only how the
    // writer prints it.
    machine_history m;
    m.label = "node-1";
    figure_history& changed = m.figures[0];
    // The newest ratio is worked out from these two, 80 / 100 = 0.8, while the change ratio and
    // its interval are copied from the change point below.
    changed.newest = 80;
    changed.rest_median = 100;
    change_point slower;
    slower.said = verdict::slower;
    slower.ratio = 0.8;
    slower.ratio_low = 0.75;
    slower.ratio_high = 0.86;
    slower.since = 1765000000;
    changed.changes = {slower};
    // `push_back` copies the machine, so every field must be set before this line. No runs were
    // added to it, hence the 0 expected from `dunmere_history_runs`.
    r.history.machines.push_back(m);
    const std::string text = written("prometheus", r);
    for (const char* sample :
         {"dunmere_history_change_ratio{machine=\"node-1\",test=\"file_handling\",scope=\"single\"} 0.8\n",
          "dunmere_history_change_ratio_low{machine=\"node-1\",test=\"file_handling\",scope=\"single\"} 0.75\n",
          "dunmere_history_change_ratio_high{machine=\"node-1\",test=\"file_handling\",scope=\"single\"} 0.86\n",
          "dunmere_history_change_timestamp_seconds{machine=\"node-1\",test=\"file_handling\","
          "scope=\"single\"} 1765000000\n",
          "dunmere_history_newest_ratio{machine=\"node-1\",test=\"file_handling\",scope=\"single\"} 0.8\n",
          "dunmere_history_runs{machine=\"node-1\"} 0\n"}) {
        EXPECT_NE(text.find(sample), std::string::npos) << sample << text;
    }
    // A figure without a change has no change samples.
    EXPECT_EQ(text.find("dunmere_history_change_ratio{machine=\"node-1\",test=\"low_write\""), std::string::npos);
}

TEST(Words, TheGateSaysWhatEachSideLacks) {
    table_view table;
    std::string error;
    view_settings settings;
    settings.fail_below = 0.9;
    // The other side is at about a tenth of the baseline, far below the 0.9 limit, yet the gate
    // stays undecided because one run is too few for the test. These runs hold only single file
    // handling, which gives the "1 figure" in the message.
    ASSERT_TRUE(make_table(groups_of({100, 101}, {10}), settings, table, error));
    const std::vector<std::string> why = gate_words_of(table, settings).undecided;
    ASSERT_EQ(why.size(), 1U);
    EXPECT_EQ(why[0],
              "too few runs to decide 1 figure of \"other\" against \"base\": the test needs 2 runs a side with the"
              " figure; \"other\" has 1 (1 more needed), \"base\" has 2 (enough)");
    // The counts are the runs each side has, not capped at what the test needs.
    ASSERT_TRUE(make_table(groups_of({100, 101, 102}, {10}), settings, table, error));
    EXPECT_NE(gate_words_of(table, settings).undecided.at(0).find("\"base\" has 3 (enough)"), std::string::npos);
}

TEST(Names, SpeltWholeAndReversiblyInEveryFormat) {
    // The two names differ only in the last of their 252 bytes, so a writer that shortened names
    // would make them equal.
    const std::string long_a = std::string(250, 'm') + "-a";
    const std::string long_b = std::string(250, 'm') + "-b";
    const std::string not_utf8 = "host\xff\\x";
    EXPECT_EQ(name_spelling("müller \"q\""), "müller \"q\"");  // UTF-8 with no backslash: itself
    EXPECT_EQ(name_spelling("we\\ird"), "we\\\\ird");
    EXPECT_EQ(name_spelling(not_utf8), "host\\xff\\\\x");
    // This is what makes the spelling reversible: the raw byte 0xff becomes \xff, while a name
    // that really contains those four characters has its backslash doubled.
    EXPECT_NE(name_spelling("host\xff"), name_spelling("host\\xff"));
    EXPECT_FALSE(is_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(is_utf8("\xc0\xaf"));      // overlong
    view_result r = table_of({long_a, long_b, not_utf8, "we\"ird\\ host", "bell\a\x1b[2J\r"});
    const std::string prometheus = written("prometheus", r);
    EXPECT_NE(prometheus.find("label=\"" + long_a + "\""), std::string::npos);
    EXPECT_NE(prometheus.find("label=\"" + long_b + "\""), std::string::npos);
    // Prometheus reads each label back as the bytes of the name, escaped once for it; a byte it
    // must not hold raw (not UTF-8, or a control byte) reads back as the text \xNN.
    EXPECT_NE(prometheus.find("label=\"we\\\"ird\\\\ host\""), std::string::npos);
    // In the output this is host\\xff\\x, which reads back as host\xff\x. The name's own backslash
    // is escaped once, for Prometheus, and is not doubled first as `name_spelling` does it.
    EXPECT_NE(prometheus.find("label=\"host\\\\xff\\\\x\""), std::string::npos);
    EXPECT_NE(prometheus.find("label=\"bell\\\\x07\\\\x1b[2J\\\\x0d\""), std::string::npos);
    for (const char raw : {'\a', '\x1b', '\r'}) {
        EXPECT_EQ(prometheus.find(raw), std::string::npos);
    }
    const nlohmann::json doc = nlohmann::json::parse(written("json", r));
    // JSON and CSV both carry the result of `name_spelling`. After parsing, the label is
    // host\xff\\x, the same text that the CSV record starts with, unquoted because it has no comma
    // or quote.
    EXPECT_EQ(doc["groups"][2]["label"], "host\\xff\\\\x");
    EXPECT_NE(written("csv", r).find("\r\nhost\\xff\\\\x,"), std::string::npos);
}

}  // namespace
}  // namespace compare
