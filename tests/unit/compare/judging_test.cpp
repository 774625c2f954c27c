// The rules the views decide by, at their boundaries: the table's verdicts and gate, the
// fleet's stand-outs, the history's changes.
#include <gtest/gtest.h>

#include <cmath>

#include "compare/ground/spelling.h"
#include "compare/judging/fleet.h"
#include "compare/judging/gate_words.h"
#include "compare/judging/history.h"
#include "compare/judging/judge.h"
#include "compare/judging/outcome.h"
#include "compare/judging/same_run.h"
#include "compare/judging/table.h"
#include "compare/writing/words.h"
#include "runs.h"

namespace compare {
namespace {

TEST(Verdicts, TheWordsFollowTheTestTheCorrectionAndTheSmallestChange) {
    struct row {
        const char* what;
        std::vector<double> base, other;
        verdict said;
    };
    const row rows[] = {
        {"one run each: no noise to judge by", {100}, {50}, verdict::too_few_runs},
        {"one run on one side", {100, 101, 99}, {50}, verdict::too_few_runs},
        {"a clear drop", {100, 101, 99}, {90, 91, 89}, verdict::slower},
        {"a clear rise", {100, 101, 99}, {110, 111, 109}, verdict::faster},
        {"overlapping, medians apart", {100, 110, 105}, {95, 108, 102}, verdict::within_noise},
        {"sure, but 0.5 %: below --min-change", {100, 100.01, 99.99}, {99.5, 99.51, 99.49}, verdict::within_noise},
        {"exactly 1 %, without noise: large enough", {100, 100, 100}, {99, 99, 99}, verdict::slower},
    };
    for (const row& r : rows) {
        const against_baseline a = compared(groups_of(r.base, r.other), missing).at(0);
        EXPECT_EQ(a.said, r.said) << r.what << ": p " << a.p_value;
        EXPECT_EQ(a.beyond_noise, r.said == verdict::slower || r.said == verdict::faster) << r.what;
    }
    // Two runs a side that do not overlap: the range rule called this a change, and with
    // these counts one pair in three from one machine does; the test does not.
    EXPECT_EQ(compared(groups_of({100, 102}, {97, 99}), missing).at(0).said, verdict::within_noise);
}

TEST(Verdicts, HolmHoldsTheFamilyAcrossGroups) {
    // Alone, this group's drop is significant (raw p about 0.026); beside seven more groups
    // of the same evidence, the family's correction leaves every one within noise.
    const std::vector<double> base = {100, 104, 96};
    const std::vector<double> other = {88, 92, 90};
    std::vector<run> runs = groups_of(base, other);
    table_view table;
    std::string error;
    ASSERT_TRUE(make_table(runs, {}, table, error));
    EXPECT_EQ(table.comparisons, 1U);
    EXPECT_LT(table.against[1][single_files_index].p_raw, 0.05);
    EXPECT_GT(table.against[1][single_files_index].p_raw, 0.05 / 8);
    EXPECT_EQ(table.against[1][single_files_index].said, verdict::slower);
    for (const char* label : {"c", "d", "e", "f", "g", "h", "i"}) {
        for (const double v : other) {
            runs.push_back(run_of(label, v));
        }
    }
    ASSERT_TRUE(make_table(runs, {}, table, error));
    EXPECT_EQ(table.comparisons, 8U);
    for (std::size_t g = 1; g < table.groups.size(); ++g) {
        EXPECT_EQ(table.against[g][single_files_index].said, verdict::within_noise) << table.groups[g].label;
        EXPECT_GT(table.against[g][single_files_index].p_value, 0.05);
    }
}

TEST(FailBelow, OnlyASureDropBeyondTheThresholdFailsAndTooFewRunsIsUndecided) {
    const std::vector<double> base = {100, 101, 99};
    const std::vector<double> drop = {80, 81, 79};
    const against_baseline sure = compared(groups_of(base, drop), 0.9).at(0);
    ASSERT_EQ(sure.said, verdict::slower);
    EXPECT_LT(sure.ratio_high, 0.9);
    EXPECT_EQ(sure.gate, gate_finding::below);
    // The threshold exactly at the interval's upper end passes; just above it fails.
    EXPECT_NE(compared(groups_of(base, drop), sure.ratio_high).at(0).gate, gate_finding::below);
    EXPECT_EQ(compared(groups_of(base, drop), sure.ratio_high * (1 + 1e-9)).at(0).gate, gate_finding::below);
    // Slower, and the median below the threshold, but the interval reaches above it.
    const against_baseline unsure = compared(groups_of({100, 110, 90}, {85, 95, 75}), 0.9).at(0);
    EXPECT_LT(unsure.ratio, 0.9);
    EXPECT_GT(unsure.ratio_high, 0.9);
    EXPECT_NE(unsure.gate, gate_finding::below);
    // A threshold above 1: a gain the test found, but surely short of it, fails; one
    // surely past it passes.
    const against_baseline gain = compared(groups_of({100, 100.1, 99.9}, {102, 102.1, 101.9}), 1.05).at(0);
    ASSERT_EQ(gain.said, verdict::faster);
    EXPECT_EQ(gain.gate, gate_finding::below);
    EXPECT_NE(compared(groups_of({100, 100.1, 99.9}, {102, 102.1, 101.9}), 1.01).at(0).gate, gate_finding::below);
    // One run a side: the gate cannot decide, whatever the ratio.
    table_view table;
    std::string error;
    view_settings settings;
    settings.fail_below = 0.9;
    ASSERT_TRUE(make_table(groups_of({100}, {10}), settings, table, error));
    EXPECT_FALSE(any_below(table));
    EXPECT_TRUE(table.undecided);
    const std::vector<std::string> why = gate_words_of(table, settings).undecided;
    ASSERT_EQ(why.size(), 1U);
    EXPECT_NE(why[0].find("\"other\" has 1 (1 more needed), \"base\" has 1 (1 more needed)"), std::string::npos)
        << why[0];
    // Without a gate nothing is undecided: the table only says so.
    ASSERT_TRUE(make_table(groups_of({100}, {10}), {}, table, error));
    EXPECT_FALSE(table.undecided);
}

TEST(FailBelow, PassesOnlyWhatTheIntervalShows) {
    // Each figure's finding from its verdict and interval, exactly at the threshold passing.
    view_settings settings;
    settings.fail_below = 0.9;
    const struct {
        verdict said;
        double low, high;
        gate_finding found;
    } cases[] = {
        {verdict::slower, 0.70, 0.85, gate_finding::below},      // surely below
        {verdict::slower, 0.70, 0.90, gate_finding::unshown},    // reaches the threshold: not surely below
        {verdict::slower, 0.91, 0.97, gate_finding::not_below},  // slower, but surely not below 0.9
        {verdict::within_noise, 0.90, 1.20, gate_finding::not_below},
        {verdict::within_noise, 0.85, 1.20, gate_finding::unshown},  // could hide a drop past it
        {verdict::within_noise, 0.50, 0.85, gate_finding::unshown},  // not called: never below
        {verdict::too_few_runs, missing, missing, gate_finding::unshown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate_of(c.said, c.low, c.high, settings), c.found) << c.low << "–" << c.high;
    }
    EXPECT_EQ(gate_of(verdict::slower, 0.1, 0.2, view_settings{}), gate_finding::not_gated);
    // In a table: unchanged groups of quiet runs pass; the same with one run too few, or
    // noisier, do not; --figures keeps the noisy figure out of the gate and of Holm's family.
    table_view table;
    std::string error;
    ASSERT_TRUE(make_table(groups_of({100, 101, 99, 100}, {100, 100.5, 99.5, 101}), settings, table, error));
    EXPECT_FALSE(table.undecided);
    EXPECT_EQ(table.against[1][single_files_index].gate, gate_finding::not_below);
    ASSERT_TRUE(make_table(groups_of({100, 130, 75, 100}, {100, 100.5, 99.5, 101}), settings, table, error));
    EXPECT_TRUE(table.undecided);
    settings.judged.fill(false);
    ASSERT_TRUE(make_table(groups_of({100, 130, 75, 100}, {100, 100.5, 99.5, 101}), settings, table, error));
    EXPECT_FALSE(table.undecided);
    EXPECT_EQ(table.comparisons, 0U);
    EXPECT_EQ(table.against[1][single_files_index].gate, gate_finding::not_gated);
}

TEST(FailBelow, AnIncompleteRunIsComparedOnWhatItHas) {
    std::vector<run> runs = groups_of({100, 101, 99}, {});
    for (const double v : {50, 51}) {
        runs.push_back(run_of("cut", v));
        runs.back().complete = false;
        runs.back().overall[0] = missing;
    }
    table_view table;
    std::string error;
    view_settings settings;
    settings.fail_below = 0.9;
    ASSERT_TRUE(make_table(runs, settings, table, error));
    EXPECT_EQ(table.against[1][single_files_index].gate, gate_finding::below);
    EXPECT_FALSE(table.groups[1].complete);
    const std::size_t overall_files = figure_count / kind_count;
    EXPECT_EQ(table.groups[1].figure(overall_files).n, 0U);
    EXPECT_TRUE(std::isnan(table.against[1][overall_files].ratio));
}

// A fleet of machines, each with its runs: `runs_each` runs spread ±noise around its value.
std::vector<run> fleet_of(const std::vector<std::pair<std::string, double>>& machines, int runs_each, double noise) {
    std::vector<run> runs;
    for (const auto& [label, value] : machines) {
        for (int k = 0; k < runs_each; ++k) {
            const double offset = runs_each == 1 ? 0 : noise * (2.0 * k / (runs_each - 1) - 1);
            runs.push_back(run_of(label, value * (1 + offset)));
        }
    }
    return runs;
}

std::vector<std::string> standout_labels(const fleet_view& fleet) {
    std::vector<std::string> labels;
    for (const standout& s : fleet.figures[single_files_index].standouts) {
        labels.push_back(s.label);
    }
    return labels;
}

// Each machine's earlier weeks: two runs of each, `noise` either side of its value.
std::vector<run> earlier_weeks(const std::vector<run>& newest, double noise) {
    std::vector<run> weeks;
    for (const run& r : newest) {
        const double value = r.figure(figure_at(single_files_index));
        weeks.push_back(run_of(r.label, value * (1 - noise)));
        weeks.push_back(run_of(r.label, value * (1 + noise)));
    }
    return weeks;
}

TEST(Standouts, OnlyBeyondTheMachinesOwnNoiseAndAmongFiveOrMore) {
    // Twelve machines of three runs ±3 %: one 1.5 % slower is inside their noise, one 20 %
    // slower stands out, with its difference.
    std::vector<std::pair<std::string, double>> machines;
    for (int i = 0; i < 10; ++i) {
        machines.emplace_back("m" + std::to_string(i), 1000 + i);
    }
    machines.emplace_back("a bit slow", 985);
    machines.emplace_back("slow", 800);
    fleet_view fleet = make_fleet(fleet_of(machines, 3, 0.03), {}, {}, {});
    const fleet_figure& files = fleet.figures[single_files_index];
    EXPECT_TRUE(files.standouts_called);
    EXPECT_EQ(files.noise_machines, 12U);
    EXPECT_NEAR(files.noise, 0.03, 0.003);
    ASSERT_EQ(standout_labels(fleet), std::vector<std::string>{"slow"});
    EXPECT_NEAR(files.standouts[0].difference, 800.0 / files.machines.median - 1, 1e-12);
    // Three nodes of one host 1.4 % apart, one run each: the MAD of three is one distance,
    // so the plain score was huge; with fewer than five machines nothing is called.
    fleet = make_fleet(fleet_of({{"n1", 1000}, {"n2", 1014}, {"n3", 1000.1}}, 1, 0), {}, {}, {});
    EXPECT_FALSE(fleet.figures[single_files_index].standouts_called);
    EXPECT_TRUE(standout_labels(fleet).empty());
    // Five machines of one run and no earlier weeks: their noise is unknown, and the fleet's
    // spread is all there is. One far past twice what the others span stands out, marked as
    // one run; one within it, or past it by less than twice the floor, does not.
    view_settings settings;
    const std::vector<run> one_off =
        fleet_of({{"a", 1000}, {"b", 1000.5}, {"c", 999.5}, {"d", 1000}, {"e", 700}}, 1, 0);
    fleet = make_fleet(one_off, {}, {}, settings);
    EXPECT_EQ(fleet.figures[single_files_index].noise_machines, 0U);
    EXPECT_NEAR(fleet.figures[single_files_index].floor, std::log(1.01), 1e-12);
    ASSERT_EQ(standout_labels(fleet), std::vector<std::string>{"e"});
    EXPECT_EQ(fleet.figures[single_files_index].standouts[0].runs, 1U);
    EXPECT_EQ(fleet.unknown_noise.size(), 5U);
    for (const double e : {900.0, 1015.0}) {  // within twice the others' 6 % span; past 0.5 % by under 2 %
        const double spread = e == 900.0 ? 30 : 2.5;
        fleet =
            make_fleet(fleet_of({{"a", 1000}, {"b", 1000 + spread}, {"c", 1000 - spread}, {"d", 1000}, {"e", e}}, 1, 0),
                       {}, {}, settings);
        EXPECT_TRUE(standout_labels(fleet).empty()) << e;
    }
    // With two earlier weeks each, ±0.5 %: the floor is --min-change (1 %), so 1.4 % is not
    // enough and 30 % is; and its own weeks are no noisier than that.
    const std::vector<run> near = fleet_of({{"a", 1000}, {"b", 1000.5}, {"c", 999.5}, {"d", 1000}, {"e", 1014}}, 1, 0);
    fleet = make_fleet(near, earlier_weeks(near, 0.005), {}, settings);
    EXPECT_EQ(fleet.figures[single_files_index].noise_machines, 5U);
    EXPECT_TRUE(fleet.unknown_noise.empty());
    EXPECT_TRUE(standout_labels(fleet).empty());
    fleet = make_fleet(one_off, earlier_weeks(one_off, 0.005), {}, settings);
    EXPECT_EQ(standout_labels(fleet), std::vector<std::string>{"e"});
    EXPECT_NEAR(fleet.figures[single_files_index].standouts[0].own_noise, 0.00707, 0.0005);
    // The same machine, its own weeks ±25 %: 30 % off is within 3.5 of its own deviations.
    std::vector<run> noisy_e = earlier_weeks(one_off, 0.005);
    noisy_e[8] = run_of("e", 700 * 0.75);
    noisy_e[9] = run_of("e", 700 * 1.25);
    fleet = make_fleet(one_off, noisy_e, {}, settings);
    EXPECT_TRUE(standout_labels(fleet).empty());
}

TEST(Standouts, AMachineIsJudgedOnItsNewestWeekAndItsOwnEarlierOnes) {
    // Twelve machines of one run a week, eight weeks each, ±5 % from week to week; one's
    // newest week at half its speed stands out, its earlier weeks no noisier for it; a
    // machine whose newest week is within its own weeks' noise of the fleet does not.
    std::vector<run> newest;
    const auto weeks = [](int threads_of_m5) {
        std::vector<run> earlier;
        const double wobble[] = {-0.05, 0.03, 0.0, 0.05, -0.02, 0.01, -0.04};
        for (int i = 0; i < 12; ++i) {
            for (const double w : wobble) {
                earlier.push_back(run_of("m" + std::to_string(i), 1000 * (1 + 0.01 * (i % 4)) * (1 + w)));
                if (i == 5) {
                    earlier.back().threads = threads_of_m5;
                }
            }
        }
        return earlier;
    };
    for (int i = 0; i < 12; ++i) {
        newest.push_back(run_of("m" + std::to_string(i), 1000 * (1 + 0.01 * (i % 4)) *
                                                             (i == 5   ? 0.5
                                                              : i == 7 ? 0.9
                                                                       : 1.0)));
    }
    const int threads = newest.front().threads;
    const fleet_view fleet = make_fleet(newest, weeks(threads), {}, {});
    EXPECT_EQ(standout_labels(fleet), std::vector<std::string>{"m5"});
    EXPECT_NEAR(fleet.figures[single_files_index].noise, 0.037, 0.005);  // the weeks' own, pooled
    // Earlier weeks of another thread count are another machine's figures: not its noise.
    EXPECT_EQ(make_fleet(newest, weeks(threads + 1), {}, {}).unknown_noise, std::vector<std::string>{"m5"});
}

TEST(Standouts, AMachineOfSeveralRunsStandsOutOnlyIfEachRunDoes) {
    std::vector<run> runs =
        fleet_of({{"a", 1000}, {"b", 1001}, {"c", 999}, {"d", 1000}, {"e", 1002}, {"f", 998}}, 2, 0.01);
    // Its median is far down, but one of its runs is with the others.
    runs.push_back(run_of("mixed", 700));
    runs.push_back(run_of("mixed", 690));
    runs.push_back(run_of("mixed", 960));
    runs.push_back(run_of("slow", 500));
    runs.push_back(run_of("slow", 510));
    const fleet_view fleet = make_fleet(runs, {}, {}, {});
    EXPECT_EQ(standout_labels(fleet), std::vector<std::string>{"slow"});
}

TEST(Standouts, FleetListsThemSlowestFirstAndNotAtTheScoreItself) {
    std::vector<run> runs;
    const std::pair<const char*, double> machines[] = {{"a", 100}, {"b", 101},    {"c", 99},   {"d", 100},
                                                       {"e", 100}, {"fast", 200}, {"slow", 10}};
    for (const auto& [label, value] : machines) {
        runs.push_back(run_of(label, value));
    }
    view_settings settings;
    settings.fail_below = 0.5;
    const std::vector<run> weeks = earlier_weeks(runs, 0.001);
    const fleet_view fleet = make_fleet(runs, weeks, {}, settings);
    const fleet_figure& files = fleet.figures[single_files_index];
    ASSERT_EQ(files.standouts.size(), 2U);
    EXPECT_EQ(files.standouts[0].label, "slow");
    EXPECT_EQ(files.standouts[1].label, "fast");
    EXPECT_EQ(files.machines.median, 100);
    EXPECT_EQ(files.below, std::vector<std::string>{"slow"});

    // A score exactly at k does not stand out. The logarithms' MAD is log 101 - log 100,
    // above the 1 % floor, so the score is the distance over 1.4826 of it.
    const double edge = 106;
    const double scale = 1.4826 * (std::log(101.0) - std::log(100.0));
    settings.standout_score = (std::log(edge) - std::log(100.0)) / scale;
    std::vector<run> at_k;
    for (const auto& [label, value] :
         {std::pair<const char*, double>{"a", 99}, {"b", 100}, {"c", 100}, {"d", 101}, {"edge", edge}}) {
        at_k.push_back(run_of(label, value));
    }
    EXPECT_TRUE(
        make_fleet(at_k, earlier_weeks(at_k, 0.001), {}, settings).figures[single_files_index].standouts.empty());
    at_k.back() = run_of("edge", edge * (1 + 1e-9));
    EXPECT_EQ(make_fleet(at_k, earlier_weeks(at_k, 0.001), {}, settings).figures[single_files_index].standouts.size(),
              1U);
}

// Week i's run of machine "m": every figure 20000 times level, with a 1 % noise that comes
// back every three weeks, dated a week after the week before.
run week_of(std::size_t i, double level) {
    run r = run_of("m", level * 20000 * (1 + 0.01 * static_cast<double>(i % 3)));
    r.time = 1.8e9 + 604800.0 * static_cast<double>(i);
    return r;
}

TEST(History, OrdersByTimeCallsTheChangeAndLeavesOutRunsWithoutATime) {
    std::vector<run> runs;
    // Given newest first: the history orders them. Runs 6.. are 0.8 as fast.
    for (std::size_t i = 12; i-- > 0;) {
        runs.push_back(week_of(i, i >= 6 ? 0.8 : 1.0));
    }
    runs.push_back(run_of("m", 1));  // no time: left out, whatever it says
    view_settings settings;
    const history_view h = make_history(runs, settings);
    ASSERT_EQ(h.machines.size(), 1U);
    const machine_history& m = h.machines[0];
    EXPECT_EQ(m.runs.size(), 12U);
    EXPECT_EQ(m.without_time, 1U);
    EXPECT_EQ(h.comparisons, 1U);  // the one figure these runs have
    const change_point& c = m.figures[0].change;
    EXPECT_EQ(c.said, verdict::slower);
    EXPECT_EQ(c.before, 6U);
    EXPECT_DOUBLE_EQ(c.since, 1.8e9 + 604800.0 * 6);
    EXPECT_NEAR(c.ratio, 0.8, 1e-9);
    EXPECT_LT(c.ratio_low, 0.8);
    EXPECT_GT(c.ratio_high, 0.8);
    EXPECT_EQ(iso_time(c.since), "2027-02-26T08:00:00Z");
    // A change smaller than --min-change is no change, however sure.
    settings.min_change = 0.25;
    EXPECT_EQ(make_history(runs, settings).machines[0].figures[0].change.said, verdict::within_noise);
    // Six runs can be called; five cannot: too few, not "no change".
    runs.erase(runs.begin(), runs.begin() + 3);
    runs.erase(runs.begin() + 6, runs.end());
    EXPECT_EQ(make_history(runs, view_settings{}).machines[0].figures[0].change.said, verdict::slower);
    runs.pop_back();
    EXPECT_EQ(make_history(runs, view_settings{}).machines[0].figures[0].change.said, verdict::too_few_runs);
}

TEST(History, ADropAndALaterRecoveryAreTwoChanges) {
    // 1, then 0.7, then back up to 0.85: two changes, each dated, and sized as the stretch of
    // 0.7 against the runs around it (their geometric mean, the square root of 0.85).
    std::vector<run> runs;
    for (std::size_t i = 0; i < 18; ++i) {
        runs.push_back(week_of(i, i < 6 ? 1.0 : i < 12 ? 0.7 : 0.85));
    }
    const history_view view = make_history(runs, view_settings{});
    const figure_history& h = view.machines[0].figures[0];
    ASSERT_EQ(h.changes.size(), 2U);
    EXPECT_EQ(h.changes[0].said, verdict::slower);
    EXPECT_EQ(h.changes[0].at, 6U);
    EXPECT_NEAR(h.changes[0].ratio, 0.7 / std::sqrt(0.85), 1e-9);
    EXPECT_EQ(h.changes[1].said, verdict::faster);
    EXPECT_EQ(h.changes[1].at, 12U);
    EXPECT_NEAR(h.changes[1].ratio, std::sqrt(0.85) / 0.7, 1e-9);
    for (const change_point& c : h.changes) {
        EXPECT_TRUE(c.said == verdict::slower ? c.ratio_high < 1 : c.ratio_low > 1);  // words and intervals agree
    }
    EXPECT_EQ(change_words(h).find("slower since 2027-02-26T08:00:00Z: 0.759"), 0U);
}

TEST(History, ADropAndAReturnToTheLevelBeforeAreTwoChanges) {
    // The whole series' best split is weak here (either side of the drop holds runs at both
    // levels); the stretch against the runs around it is what tells.
    std::vector<run> runs;
    for (std::size_t i = 0; i < 18; ++i) {
        runs.push_back(week_of(i, i >= 6 && i < 12 ? 0.8 : 1.0));
    }
    const history_view view = make_history(runs, view_settings{});
    const figure_history& h = view.machines[0].figures[0];
    ASSERT_EQ(h.changes.size(), 2U);
    EXPECT_EQ(h.changes[0].said, verdict::slower);
    EXPECT_EQ(h.changes[0].at, 6U);
    EXPECT_NEAR(h.changes[0].ratio, 0.8, 1e-9);
    EXPECT_EQ(h.changes[1].said, verdict::faster);
    EXPECT_EQ(h.changes[1].at, 12U);
    EXPECT_NEAR(h.changes[1].ratio, 1.25, 1e-9);
}

TEST(SameRun, ARunGivenTwiceIsCountedOnceWithinItsLabel) {
    const std::string result = fixture_text("run-2-threads.result.txt");
    std::vector<run> runs;
    runs.push_back(parsed(result, "a"));
    runs.push_back(parsed(fixture_text("run-2-threads.transcript.txt"), "a"));  // its own transcript
    runs.push_back(parsed(result, "a"));                                        // the same path again
    runs.push_back(parsed(result, "b"));                                        // another label's
    run later = parsed(result, "a");
    later.path = "later.txt";
    later.time = 1.8e9;  // the same figures at another time: another run
    runs.push_back(std::move(later));
    const std::vector<std::string> notes = count_each_run_once(runs).said;
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[0].path, "a.txt");
    EXPECT_EQ(runs[1].label, "b");
    EXPECT_EQ(runs[2].path, "later.txt");
    ASSERT_EQ(notes.size(), 2U);
    EXPECT_EQ(notes[0], "a.txt is given twice: counted once");  // the transcript's path is its label's too
    EXPECT_EQ(notes[1], "a.txt is given twice: counted once");
}

TEST(History, AFigureNoRunHasIsTooFewRunsAndTheGateIsUndecided) {
    std::vector<run> runs;
    for (std::size_t i = 0; i < 12; ++i) {
        runs.push_back(week_of(i, 1.0));
    }
    view_result r;
    r.chosen = view::history;
    r.runs = std::move(runs);
    r.settings.fail_below = 0.9;
    std::string error;
    ASSERT_TRUE(judge(r, {}, error));
    const machine_history& m = r.history.machines.at(0);
    EXPECT_EQ(m.figures[0].change.said, verdict::within_noise);
    EXPECT_EQ(m.figures[1].change.said, verdict::too_few_runs);  // no run has the low-speed write
    EXPECT_EQ(change_words(m.figures[1]), "too few runs (0, 6 needed)");
    EXPECT_FALSE(r.below_threshold);
    EXPECT_TRUE(r.undecided);
    const std::vector<std::string> why = gate_words_of(r.history, r.settings).undecided;
    ASSERT_EQ(why.size(), 1U);
    EXPECT_EQ(why[0], "too few runs to decide 14 figures of \"m\": 6 runs with the figure are needed, it has 0");
}

TEST(Outcome, WhenAnInvocationStopsWhatItSaysAndItsStatus) {
    // Nothing to compare: said apart from nothing given; a fleet of FAILED machines is a fleet.
    EXPECT_EQ(nothing_to_compare(0, 0, false, false), "no input given (see --help)");
    EXPECT_EQ(nothing_to_compare(0, 0, false, true), "no run to compare");
    EXPECT_EQ(nothing_to_compare(0, 2, true, true), "");
    EXPECT_EQ(nothing_to_compare(0, 2, false, true), "no run to compare");
    EXPECT_EQ(nothing_to_compare(1, 0, false, true), "");
    // Runs of two team sizes are refused unless allowed.
    std::vector<run> runs;
    runs.push_back(run_of("a", 1000));
    runs.push_back(run_of("b", 1000));
    runs[1].threads = 4;
    EXPECT_EQ(refusals(runs, false).size(), 1U);
    EXPECT_TRUE(refusals(runs, true).empty());
    runs[1].threads = 2;
    EXPECT_TRUE(refusals(runs, false).empty());
    // The notes: all of a few, the first 20 of many and how many more, however many copies.
    const auto copies_of_one = [](std::size_t n) {
        std::vector<run> copies;
        for (std::size_t i = 0; i < n; ++i) {
            copies.push_back(run_of("a", 1000));
        }
        const counted_once counted = count_each_run_once(copies);
        EXPECT_EQ(copies.size(), 1U);
        return counted;
    };
    const counted_once few = copies_of_one(notes_said + 1);
    EXPECT_EQ(few.said.size(), notes_said);
    EXPECT_EQ(notes_to_say(few), few.said);
    const counted_once many = copies_of_one(notes_said + 4);
    ASSERT_EQ(many.said.size(), notes_said);
    EXPECT_EQ(many.more, 3U);
    const std::vector<std::string> said = notes_to_say(many);
    ASSERT_EQ(said.size(), notes_said + 1);
    EXPECT_EQ(said.back(), "and 3 more runs counted once");
    // The status: an output not written or an input failed on the way beats the gate.
    struct case_of {
        bool written, failed, undecided, below;
        int status;
    };
    for (const case_of c :
         {case_of{true, false, false, false, 0}, case_of{true, false, false, true, exit_below},
          case_of{true, false, true, false, exit_undecided}, case_of{true, false, true, true, exit_undecided},
          case_of{false, false, false, true, exit_error}, case_of{true, true, true, true, exit_error}}) {
        view_result r;
        r.undecided = c.undecided;
        r.below_threshold = c.below;
        EXPECT_EQ(exit_status(r, c.written, c.failed), c.status) << c.written << c.failed << c.undecided << c.below;
    }
}

}  // namespace
}  // namespace compare
