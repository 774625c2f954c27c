// The ground the comparison stands on: the statistics, at their boundaries, and the
// spelling of numbers, times and bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "compare/ground/settings.h"
#include "compare/ground/spelling.h"
#include "compare/ground/stats.h"

namespace compare {
namespace {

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

// A series that steps down at run `at` by `factor`, with a little alternating noise.
std::vector<double> stepped(std::size_t n, std::size_t at, double factor) {
    std::vector<double> logs;
    for (std::size_t i = 0; i < n; ++i) {
        logs.push_back(std::log((i >= at ? factor : 1.0) * (1 + 0.01 * static_cast<double>(i % 3))));
    }
    return logs;
}

TEST(Shift, StudentsTAtTheBestSplitPaidForTheSplitsTried) {
    // Three runs at 0, 0.05 and 0.1, three at 1, 1.05 and 1.1: the split is at 3, the pooled
    // deviation 0.05, t = 1 / (0.05 x sqrt(2/3)) on 4 degrees of freedom, whose two-sided
    // p-value is 1 - x (3 - x^2) / 2 with x = t / sqrt(4 + t^2); one split was tried, with
    // split_weight of alpha.
    const shift_search six = largest_shift({0, 0.05, 0.1, 1, 1.05, 1.1}, 0, 6);
    ASSERT_TRUE(six.searched);
    EXPECT_EQ(six.split, 3U);
    EXPECT_EQ(six.splits, 1U);
    const double t = 1 / (0.05 * std::sqrt(2.0 / 3));
    const double x = t / std::sqrt(4 + t * t);
    EXPECT_NEAR(six.p_value, (1 - x * (3 - x * x) / 2) / split_weight, 1e-12);
    // Eight runs, the same step: the search within a stretch of them.
    const shift_search eight = largest_shift({5, 5, 0, 0.05, 0.1, 1, 1.05, 1.1}, 2, 8);
    EXPECT_EQ(eight.split, 5U);
    EXPECT_NEAR(eight.p_value, six.p_value, 1e-12);  // the stretch is the six runs above
    const shift_search whole = largest_shift(stepped(12, 9, 0.8), 0, 12);
    EXPECT_EQ(whole.split, 9U);  // a change three runs from the end is found there
    EXPECT_EQ(whole.end, 12U);
    EXPECT_EQ(whole.splits, 7U + 10U);  // 7 splits, and 10 stretches of 3 or more with 3 or more around
    EXPECT_LT(whole.p_value, 1e-6);
}

TEST(Shift, TheChangesSizeIsTheTestThatFoundIt) {
    // The search's p-value is the partition's own Student's t paid for the partitions tried;
    // the same test's interval at 1 - level / paid leaves out 1 exactly when the paid p-value
    // is within the level, on either side of the edge.
    std::vector<double> logs = stepped(8, 5, 0.8);
    logs[1] += 0.15;  // noise enough for the edge to fall within reach
    logs[6] -= 0.1;
    const shift_search found = largest_shift(logs, 0, 8);
    EXPECT_EQ(found.split, 5U);
    EXPECT_DOUBLE_EQ(found.paid, 3 / split_weight);  // 3 splits; no stretch has room among 8 runs
    const two_groups test = stretch_against_rest(logs, {0, 8}, {found.split, found.end}, 0.95);
    EXPECT_NEAR(test.p_value * found.paid, found.p_value, 1e-12);
    EXPECT_NEAR(test.ratio, 0.8, 0.1);
    EXPECT_EQ(test.freedom, 6);
    for (const double nudge : {0.999, 1.001}) {
        const double level = 1 - found.p_value * nudge;
        double low = 0;
        double high = 0;
        interval_at(test, 1 - (1 - level) / found.paid, low, high);
        EXPECT_EQ(high<1, nudge> 1) << nudge;
    }
    // Read the other way, it is the return's: the same test, the ratio and interval inverted.
    const two_groups back = reversed(test);
    EXPECT_DOUBLE_EQ(back.ratio, 1 / test.ratio);
    EXPECT_DOUBLE_EQ(back.low, 1 / test.high);
    EXPECT_DOUBLE_EQ(back.p_value, test.p_value);
}

TEST(Shift, AChangeAndAReturnAreOneStretch) {
    std::vector<double> logs = stepped(12, 4, 0.8);
    for (std::size_t i = 8; i < 12; ++i) {
        logs[i] -= std::log(0.8);  // back to where it was
    }
    const shift_search back = largest_shift(logs, 0, 12);
    EXPECT_EQ(back.split, 4U);
    EXPECT_EQ(back.end, 8U);
    EXPECT_LT(back.p_value, 1e-6);
}

TEST(Shift, ALoneOutlyingRunIsNoShortStretch) {
    // Ten runs ±1 %, the last three one far down and two plain: their mean is low and their t
    // large, but a part of three with a run on the far side of the midpoint is no new level.
    std::vector<double> logs = stepped(10, 10, 1.0);
    logs[7] = std::log(0.4);
    const shift_search lone = largest_shift(logs, 0, 10);
    EXPECT_FALSE(lone.split == 7U && lone.end == 10U);
    EXPECT_GT(lone.p_value, 0.05);
    // All three of them down: a change at 7.
    logs[8] = std::log(0.41);
    logs[9] = std::log(0.405);
    const shift_search all = largest_shift(logs, 0, 10);
    EXPECT_EQ(all.split, 7U);
    EXPECT_LT(all.p_value, 1e-3);
    // A long part is not held to it: twelve runs down by 16 %, three of them nearer the old
    // level than the new, are a change all the same.
    std::vector<double> longer = stepped(24, 12, 0.84);
    for (const std::size_t i : {13U, 17U, 21U}) {
        longer[i] = std::log(0.93);
    }
    EXPECT_EQ(largest_shift(longer, 0, 24).split, 12U);
}

TEST(Shift, NoNoiseNoShiftAndTooFewRuns) {
    const shift_search flat = largest_shift(std::vector<double>(10, 2.0), 0, 10);
    EXPECT_TRUE(flat.searched);
    EXPECT_DOUBLE_EQ(flat.p_value, 1.0);
    EXPECT_DOUBLE_EQ(largest_shift({1, 1, 1, 2, 2, 2}, 0, 6).p_value, 0.0);  // two flat levels apart
    EXPECT_FALSE(largest_shift(stepped(5, 3, 0.5), 0, 5).searched);          // 3 a side at least
    EXPECT_TRUE(largest_shift(stepped(6, 3, 0.5), 0, 6).searched);
}

TEST(Spread, TeamFigureAndStragglers) {
    std::vector<thread_line> lines;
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

TEST(Spelling, NumbersOfAnySizeKeepEveryDigit) {
    // An interval bound of 4.6e49 has 50 digits before the point; the "%" after a number
    // must survive a long one too.
    const std::string huge = ratio_text(4.6e49);
    EXPECT_EQ(huge.size(), 54U) << huge;
    EXPECT_EQ(huge.substr(0, 2), "46");
    EXPECT_EQ(huge.substr(huge.size() - 4), ".000");
    const std::string percent = printed_as("%.1f %%", 4.6e49);
    EXPECT_EQ(percent.substr(percent.size() - 4), ".0 %") << percent;
    EXPECT_EQ(ratio_text(0.5), "0.500");
    EXPECT_EQ(interval_text(1e-30, 4.6e49), "< 0.001–> 1000");
    EXPECT_EQ(interval_text(0.001, 1000), "0.001–1000.000");
    EXPECT_EQ(printed_number(-std::nan("")), "nan");
    EXPECT_EQ(printed_number(HUGE_VAL * 0.0), "nan");  // inf × 0, whose sign bit is set
    EXPECT_EQ(p_text(0.068), "0.068");
}

// The paragraph of the manual page that describes an option: from its tagged line (".BI
// \-\-alpha") to the next tag.
std::string manual_paragraph(const std::string& page, const std::string& option) {
    std::string spelt;
    for (const char c : option) {
        spelt += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    for (const char* macro : {".BI ", ".B ", ".BR "}) {
        const std::string::size_type at = page.find(std::string("\n") + macro + spelt);
        if (at != std::string::npos) {
            const std::string::size_type end = page.find("\n.TP", at + 1);
            return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
    }
    return "";
}

TEST(Settings, TheManualPageGivesEveryDefaultOfTheTable) {
    std::ifstream file(COMPARE_MANUAL);
    std::stringstream text;
    text << file.rdbuf();
    const std::string page = text.str();
    ASSERT_FALSE(page.empty()) << COMPARE_MANUAL;
    for (const setting& s : setting_table) {
        const std::string paragraph = manual_paragraph(page, s.option);
        EXPECT_FALSE(paragraph.empty()) << s.option << " is not in the manual page";
        const std::string value = default_text(s);
        if (!value.empty()) {
            EXPECT_NE(paragraph.find(value), std::string::npos) << s.option << "'s default " << value << ":\n"
                                                                << paragraph;
            EXPECT_NE(help_text(s).find(value), std::string::npos) << s.option << ": " << help_text(s);
        }
        EXPECT_EQ(help_text(s).find('{'), std::string::npos) << s.option << ": " << help_text(s);
        // A row sets one member, so no setting is parsed into two places or none.
        EXPECT_EQ((s.text != nullptr) + (s.number != nullptr) + (s.figures != nullptr), 1) << s.option;
    }
    const setting* change = setting_named("--min-change");
    ASSERT_NE(change, nullptr);
    EXPECT_NE(manual_paragraph(page, "--min-change").find("the default is 1 %"), std::string::npos);
    EXPECT_NE(help_text(*change).find("(0.01, 1%)"), std::string::npos) << help_text(*change);
    EXPECT_EQ(setting_named("--wide"), nullptr);
}

}  // namespace
}  // namespace compare
