// The rule that sums the per-thread rates.
#include <gtest/gtest.h>
#include <omp.h>

#include "parallel/regions.h"

namespace {

double rates[thread_slots];

TEST(sum_rates, adds_the_slots_below_the_default_team_size) {
    for (int j = 0; j < thread_slots; ++j) {
        rates[j] = j < 3 ? double(1 << j) : 1000.0;  // slots past the team would spoil the sum
    }
    omp_set_num_threads(3);
    double sum = 0.5;  // an accumulator is added to, not overwritten
    sum_rates(sum, rates);
    EXPECT_EQ(sum, 7.5);
}

TEST(sum_rates, never_reads_past_the_tables) {
    for (double& r : rates) {
        r = 1.0;
    }
    omp_set_num_threads(thread_slots + 100);
    double sum = 0;
    sum_rates(sum, rates);
    EXPECT_EQ(sum, double(thread_slots));
}

}  // namespace
