// The rules the comparison views decide by, at their boundaries.
#include <gtest/gtest.h>

#include <cmath>

#include "compare/formats.h"
#include "compare/history.h"
#include "compare/parse.h"
#include "compare/stats.h"
#include "compare/views.h"

namespace compare {
namespace {

constexpr std::size_t single_files_index = 0;

run run_of(const std::string& label, double files_per_second) {
    run r;
    r.label = label;
    r.threads = 2;
    r.complete = true;
    r.single[index(test::file_handling)] = {131072 / files_per_second, files_per_second};
    return r;
}

// The baseline is "base"; every other label is one group compared with it.
std::vector<against_baseline> compared(const std::vector<run>& runs, double fail_below) {
    table_view table;
    std::string error;
    view_settings settings;
    settings.fail_below = fail_below;
    EXPECT_TRUE(make_table(runs, settings, table, error)) << error;
    std::vector<against_baseline> out;
    for (std::size_t g = 1; g < table.groups.size(); ++g) {
        out.push_back(table.against[g][single_files_index]);
    }
    return out;
}

std::vector<run> groups_of(const std::vector<double>& base, const std::vector<double>& other) {
    std::vector<run> runs;
    for (const double v : base) {
        runs.push_back(run_of("base", v));
    }
    for (const double v : other) {
        runs.push_back(run_of("other", v));
    }
    return runs;
}

TEST(Welch, OnLogarithmsAgainstTheClosedFormOfTwoDegreesOfFreedom) {
    // Logarithms {0, 1} against {2, 3}: equal variances 1/2, so Welch's t is 2/sqrt(1/2) on
    // 2 degrees of freedom, where P(T > t) = (1 - t / sqrt(t^2 + 2)) / 2 and the quantile
    // at P is (2P - 1) / sqrt(2 P (1 - P)).
    const two_groups w = welch_on_logs({0, 1}, {2, 3}, 0.95);
    const double t = 2 / std::sqrt(0.5);
    ASSERT_TRUE(w.tested);
    EXPECT_NEAR(w.p_value, 1 - t / std::sqrt(t * t + 2), 1e-12);
    EXPECT_NEAR(w.ratio, std::exp(2.0), 1e-12);
    const double reach = 0.95 / std::sqrt(2 * 0.975 * 0.025) * std::sqrt(0.5);
    EXPECT_NEAR(std::log(w.low), 2 - reach, 1e-9);
    EXPECT_NEAR(std::log(w.high), 2 + reach, 1e-9);
    // The other way round: the inverse ratio, the same p-value.
    const two_groups back = welch_on_logs({2, 3}, {0, 1}, 0.95);
    EXPECT_NEAR(back.ratio * w.ratio, 1, 1e-12);
    EXPECT_NEAR(back.p_value, w.p_value, 1e-12);
    // One run a side is not tested but still has its ratio; copies of one figure have no
    // noise, so a difference is certain and none is none.
    const two_groups one = welch_on_logs({0}, {1, 1.1}, 0.95);
    EXPECT_FALSE(one.tested);
    EXPECT_TRUE(std::isnan(one.p_value));
    EXPECT_NEAR(one.ratio, std::exp(1.05), 1e-12);
    EXPECT_EQ(welch_on_logs({1, 1}, {1, 1}, 0.95).p_value, 1);
    EXPECT_EQ(welch_on_logs({1, 1}, {2, 2}, 0.95).p_value, 0);
    // Only positive, finite figures have a logarithm.
    EXPECT_EQ(logarithms({100, 0, -1, INFINITY, NAN, 1}).size(), 2U);
}

TEST(Holm, StepDownAdjustmentInTheOriginalOrder) {
    const std::vector<double> adjusted = holm_adjusted({0.01, 0.04, 0.03, 0.005, 0.9});
    const std::vector<double> expected = {0.04, 0.09, 0.09, 0.025, 0.9};
    ASSERT_EQ(adjusted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(adjusted[i], expected[i], 1e-12) << i;
    }
    EXPECT_EQ(holm_adjusted({0.5, 0.6})[0], 1);  // never above 1
    EXPECT_TRUE(holm_adjusted({}).empty());
}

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
    EXPECT_TRUE(sure.below_threshold);
    // The threshold exactly at the interval's upper end passes; just above it fails.
    EXPECT_FALSE(compared(groups_of(base, drop), sure.ratio_high).at(0).below_threshold);
    EXPECT_TRUE(compared(groups_of(base, drop), sure.ratio_high * (1 + 1e-9)).at(0).below_threshold);
    // Slower, and the median below the threshold, but the interval reaches above it.
    const against_baseline unsure = compared(groups_of({100, 110, 90}, {85, 95, 75}), 0.9).at(0);
    EXPECT_LT(unsure.ratio, 0.9);
    EXPECT_GT(unsure.ratio_high, 0.9);
    EXPECT_FALSE(unsure.below_threshold);
    // A threshold above 1: a gain the test found, but surely short of it, fails; one
    // surely past it passes.
    const against_baseline gain = compared(groups_of({100, 100.1, 99.9}, {102, 102.1, 101.9}), 1.05).at(0);
    ASSERT_EQ(gain.said, verdict::faster);
    EXPECT_TRUE(gain.below_threshold);
    EXPECT_FALSE(compared(groups_of({100, 100.1, 99.9}, {102, 102.1, 101.9}), 1.01).at(0).below_threshold);
    // One run a side: the gate cannot decide, whatever the ratio.
    table_view table;
    std::string error;
    view_settings settings;
    settings.fail_below = 0.9;
    ASSERT_TRUE(make_table(groups_of({100}, {10}), settings, table, error));
    EXPECT_FALSE(any_below(table));
    EXPECT_TRUE(table.undecided);
    const std::vector<std::string> why = undecided_lines(table);
    ASSERT_EQ(why.size(), 1U);
    EXPECT_NE(why[0].find("\"other\" has 1 (1 more needed), \"base\" has 1 (1 more needed)"), std::string::npos)
        << why[0];
    // Without a gate nothing is undecided: the table only says so.
    ASSERT_TRUE(make_table(groups_of({100}, {10}), {}, table, error));
    EXPECT_FALSE(table.undecided);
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
    EXPECT_TRUE(table.against[1][single_files_index].below_threshold);
    EXPECT_FALSE(table.groups[1].complete);
    const std::size_t overall_files = figure_count / kind_count;
    EXPECT_EQ(table.groups[1].figure(overall_files).n, 0U);
    EXPECT_TRUE(std::isnan(table.against[1][overall_files].ratio));
}

TEST(Standouts, ModifiedZScoreWithItsFallbacksAndFloor) {
    // MAD 1: the low one scores 50 / 1.4826.
    const std::vector<double> spread = modified_z({100, 101, 99, 100, 50});
    EXPECT_NEAR(spread[4], 50 / 1.4826, 1e-9);
    EXPECT_NEAR(spread[1], 1 / 1.4826, 1e-9);
    // Most equal: the MAD is 0, the mean absolute deviation stands in.
    const std::vector<double> most_equal = modified_z({10, 10, 10, 10, 1});
    EXPECT_NEAR(most_equal[4], 9 / (1.2533 * 9 / 5), 1e-9);
    EXPECT_EQ(most_equal[0], 0);
    // All equal: no spread, nothing stands out, nothing divided by zero.
    for (const double z : modified_z({7, 7, 7})) {
        EXPECT_EQ(z, 0);
    }
    EXPECT_TRUE(modified_z({}).empty());
    // A floor above the spread sets the scale.
    EXPECT_NEAR(modified_z({100, 101, 99, 100, 50}, 10)[4], 5, 1e-9);
    EXPECT_NEAR(modified_z({7, 7, 8}, 0.5)[2], 2, 1e-9);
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

TEST(Standouts, OnlyBeyondTheMachinesOwnNoiseAndAmongFiveOrMore) {
    // Twelve machines of three runs ±3 %: one 1.5 % slower is inside their noise, one 20 %
    // slower stands out, with its difference.
    std::vector<std::pair<std::string, double>> machines;
    for (int i = 0; i < 10; ++i) {
        machines.emplace_back("m" + std::to_string(i), 1000 + i);
    }
    machines.emplace_back("a bit slow", 985);
    machines.emplace_back("slow", 800);
    fleet_view fleet = make_fleet(fleet_of(machines, 3, 0.03), {}, {});
    const fleet_figure& files = fleet.figures[single_files_index];
    EXPECT_TRUE(files.standouts_called);
    EXPECT_EQ(files.noise_machines, 12U);
    EXPECT_NEAR(files.noise, 0.03, 0.003);
    ASSERT_EQ(standout_labels(fleet), std::vector<std::string>{"slow"});
    EXPECT_NEAR(files.standouts[0].difference, 800.0 / files.machines.median - 1, 1e-12);
    // Three nodes of one host 1.4 % apart, one run each: the MAD of three is one distance,
    // so the plain score was huge; with fewer than five machines nothing is called.
    fleet = make_fleet(fleet_of({{"n1", 1000}, {"n2", 1014}, {"n3", 1000.1}}, 1, 0), {}, {});
    EXPECT_FALSE(fleet.figures[single_files_index].standouts_called);
    EXPECT_TRUE(standout_labels(fleet).empty());
    // Five machines of one run: the floor is --min-change (1 %), so 1.4 % is not enough and
    // 30 % is.
    view_settings settings;
    fleet =
        make_fleet(fleet_of({{"a", 1000}, {"b", 1000.5}, {"c", 999.5}, {"d", 1000}, {"e", 1014}}, 1, 0), {}, settings);
    EXPECT_EQ(fleet.figures[single_files_index].noise_machines, 0U);
    EXPECT_NEAR(fleet.figures[single_files_index].floor, std::log(1.01), 1e-12);
    EXPECT_TRUE(standout_labels(fleet).empty());
    fleet =
        make_fleet(fleet_of({{"a", 1000}, {"b", 1000.5}, {"c", 999.5}, {"d", 1000}, {"e", 700}}, 1, 0), {}, settings);
    EXPECT_EQ(standout_labels(fleet), std::vector<std::string>{"e"});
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
    const fleet_view fleet = make_fleet(runs, {}, {});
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
    const fleet_view fleet = make_fleet(runs, {}, settings);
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
    EXPECT_TRUE(make_fleet(at_k, {}, settings).figures[single_files_index].standouts.empty());
    at_k.back() = run_of("edge", edge * (1 + 1e-9));
    EXPECT_EQ(make_fleet(at_k, {}, settings).figures[single_files_index].standouts.size(), 1U);
}

// A series that steps down at run `at` by `factor`, with a little alternating noise.
std::vector<double> stepped(std::size_t n, std::size_t at, double factor) {
    std::vector<double> logs;
    for (std::size_t i = 0; i < n; ++i) {
        logs.push_back(std::log((i >= at ? factor : 1.0) * (1 + 0.01 * static_cast<double>(i % 3))));
    }
    return logs;
}

TEST(Shift, FindsTheSplitAndItsPValueIsThatOfTheOrdersThatKeepTheSidesApart) {
    // Twelve runs whose last six are all below the first six: only the 2 x 6! x 6! orders of
    // 12! that keep the two sides apart score so high, 2 / C(12, 6) = 1 / 462.
    const shift_search found = largest_shift(stepped(12, 6, 0.8), 7, 200000);
    ASSERT_TRUE(found.searched);
    EXPECT_EQ(found.split, 6U);
    EXPECT_NEAR(found.p_value, 2.0 / 924, 0.0012);
    EXPECT_LE(found.permutations, 200000U);
    // The same seed, the same shuffles.
    EXPECT_EQ(largest_shift(stepped(12, 6, 0.8), 7, 200000).p_value, found.p_value);
    // A change three runs from the end is found there.
    EXPECT_EQ(largest_shift(stepped(12, 9, 0.8), 7, 3000).split, 9U);
}

TEST(Shift, NoNoiseNoShiftAndTooFewRuns) {
    // Every run alike: every shuffle scores the same, so the search stops early at p = 1.
    const shift_search flat = largest_shift(std::vector<double>(10, 2.0), 1, 3000);
    EXPECT_TRUE(flat.searched);
    EXPECT_DOUBLE_EQ(flat.p_value, 1.0);
    EXPECT_LT(flat.permutations, 100U);
    EXPECT_FALSE(largest_shift(stepped(3, 2, 0.5), 1, 3000).searched);  // 2 a side at least
    EXPECT_TRUE(largest_shift(stepped(4, 2, 0.5), 1, 3000).searched);
}

TEST(Shift, RunsToCallAChangeAndPermutations) {
    // 2 / C(n, n/2) <= alpha / m: C(8,4) = 70 for one figure, C(12,6) = 924 for 15 (C(11,5)
    // = 462 is not enough), C(19,9) = 92378 for 1500 (C(18,9) = 48620 is not).
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 8}, {15, 12}, {1500, 19}, {0, 8}};
    for (const auto& [comparisons, runs] : cases) {
        EXPECT_EQ(runs_to_call_a_change(comparisons, 0.05), runs) << comparisons << " comparisons";
    }
    EXPECT_EQ(permutations_for(15, 0.05), 3000U);
    EXPECT_EQ(permutations_for(1, 0.05), 1999U);
    EXPECT_EQ(permutations_for(100000, 0.05), 1000000U);
}

TEST(History, OrdersByTimeCallsTheChangeAndLeavesOutRunsWithoutATime) {
    std::vector<run> runs;
    // Given newest first: the history orders them. Runs 6.. are 0.8 as fast.
    for (std::size_t i = 12; i-- > 0;) {
        run r = run_of("m", (i >= 6 ? 0.8 : 1.0) * 20000 * (1 + 0.01 * static_cast<double>(i % 3)));
        r.time = 1.8e9 + 604800.0 * static_cast<double>(i);
        runs.push_back(std::move(r));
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
    // Seven runs cannot be called on one figure: too few, not "no change".
    runs.erase(runs.begin(), runs.begin() + 6);
    EXPECT_EQ(make_history(runs, view_settings{}).machines[0].figures[0].change.said, verdict::too_few_runs);
}

TEST(RunTime, FromTheResultFileNameInUtcOnly) {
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
    };
    for (const row& r : rows) {
        const double found = time_in_result_name(r.text);
        if (std::isnan(r.expected)) {
            EXPECT_TRUE(std::isnan(found)) << r.text;
        } else {
            EXPECT_EQ(found, r.expected) << r.text;
        }
    }
}

TEST(Spread, TeamFigureAndStragglers) {
    std::vector<thread_reading> lines;
    // Three threads of the same work at different speeds: the team took as long as the slowest.
    const double rates[] = {100, 80, 79.9};
    for (int t = 0; t < 3; ++t) {
        lines.push_back({t, {1000 / rates[t], rates[t]}});
    }
    const thread_spread s = spread_of(lines, 0.8);
    EXPECT_DOUBLE_EQ(s.slowest, 79.9);
    EXPECT_DOUBLE_EQ(s.median, 80);
    EXPECT_DOUBLE_EQ(s.fastest, 100);
    EXPECT_DOUBLE_EQ(s.max_over_min, 100 / 79.9);
    EXPECT_DOUBLE_EQ(s.team, 3000 / (1000 / 79.9));
    EXPECT_DOUBLE_EQ(s.sum, 259.9);
    EXPECT_EQ(s.stragglers, std::vector<int>{});  // 79.9 is not below 0.8 × 80 = 64
    EXPECT_EQ(spread_of(lines, 0.999).stragglers, std::vector<int>{2});
    EXPECT_EQ(median_of({4, 1, 3, 2}), 2.5);
}

}  // namespace
}  // namespace compare
