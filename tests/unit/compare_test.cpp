// The rules the comparison views decide by, at their boundaries.
#include <gtest/gtest.h>

#include <cmath>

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

TEST(Noise, RangesThatTouchAreWithinNoiseAndOneRunEachIsAlwaysAChange) {
    struct row {
        std::vector<double> base, other;
        bool beyond;
    };
    const row rows[] = {
        {{100, 110}, {110, 120}, false},  // touching at 110
        {{100, 110}, {110.001, 120}, true},
        {{100, 110}, {90, 100}, false},
        {{100, 110}, {95, 105}, false},  // overlapping, medians apart
        {{100}, {100}, false},
        {{100}, {100.001}, true},
        {{100, 104, 102}, {}, false},  // a group with no figure compares with nothing
    };
    for (const row& r : rows) {
        EXPECT_EQ(beyond_noise(summarize(r.base), summarize(r.other)), r.beyond)
            << r.base.size() << " against " << r.other.size();
    }
}

TEST(FailBelow, ExactlyAtTheThresholdPassesAndWithinNoiseNeverFails) {
    struct row {
        std::vector<double> base, other;
        double threshold;
        bool below;
    };
    const row rows[] = {
        {{100}, {90}, 0.9, false},  // exactly at 0.9
        {{30431.5}, {27388.35}, 0.9, false},
        {{100}, {89.999}, 0.9, true},
        {{100, 102}, {80, 101}, 0.95, false},  // median 90.5 is below, but the ranges overlap
        {{100, 102}, {80, 85, 99}, 0.95, true},
        {{100}, {200}, 0.9, false},
    };
    for (const row& r : rows) {
        std::vector<run> runs;
        for (const double v : r.base) {
            runs.push_back(run_of("base", v));
        }
        for (const double v : r.other) {
            runs.push_back(run_of("other", v));
        }
        const against_baseline a = compared(runs, r.threshold).at(0);
        EXPECT_EQ(a.below_threshold, r.below) << r.other.front() << " at " << r.threshold;
    }
}

TEST(FailBelow, AnIncompleteRunIsComparedOnWhatItHas) {
    std::vector<run> runs;
    runs.push_back(run_of("base", 100));
    runs.push_back(run_of("cut", 50));
    runs[1].complete = false;
    runs[1].overall[0] = missing;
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

TEST(Standouts, ModifiedZScoreWithItsFallbacks) {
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

    // A score exactly at k does not stand out: MAD 1, so the score is the distance over 1.4826.
    const double edge = 103;
    settings.standout_score = (edge - 100) / 1.4826;
    std::vector<run> at_k;
    for (const auto& [label, value] :
         {std::pair<const char*, double>{"a", 99}, {"b", 100}, {"c", 100}, {"d", 101}, {"edge", edge}}) {
        at_k.push_back(run_of(label, value));
    }
    EXPECT_TRUE(make_fleet(at_k, {}, settings).figures[single_files_index].standouts.empty());
    at_k.back() = run_of("edge", std::nextafter(edge, 200.0));
    EXPECT_EQ(make_fleet(at_k, {}, settings).figures[single_files_index].standouts.size(), 1U);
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
