// The rule that sums the per-thread rates.
#include <gtest/gtest.h>

#include "parallel/regions.h"

namespace {

double rates[thread_slots];

TEST(sum_rates, adds_the_slots_of_the_team_that_ran) {
    for (int j = 0; j < thread_slots; ++j) {
        rates[j] = j < 3 ? double(1 << j) : 1000.0;  // slots past the team would spoil the sum
    }
    double sum = 0.5;  // an accumulator is added to, not overwritten
    sum_rates(sum, rates, 3);
    EXPECT_EQ(sum, 7.5);
}

TEST(sum_rates, never_reads_past_the_tables) {
    for (double& r : rates) {
        r = 1.0;
    }
    double sum = 0;
    sum_rates(sum, rates, thread_slots + 100);
    EXPECT_EQ(sum, double(thread_slots));
}

}  // namespace
