// The fleet view: each figure over the machines, their run-to-run noise, and the machines
// that stand out beyond it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/ground/stats.h"
#include "compare/judging/groups.h"
#include "compare/judging/verdict.h"
#include "compare/reading/walk.h"

namespace compare {

struct standout {
    std::string label;
    double value = missing;
    double score = missing;       // the modified z-score of its logarithm, on the floored scale
    double difference = missing;  // value ÷ the fleet's median - 1
    std::size_t runs = 0;         // of the machine with the figure: with one, it may be the run that stands out
    double own_noise = missing;   // its own run-to-run deviation, as a fraction
    std::string peers;            // the value of the peers' key it was judged among; empty: the fleet
};

// The machines whose runs share one value of the peers' key (--peers), judged among themselves.
struct peer_group {
    std::string value;  // empty: the machines without it
    std::size_t machines = 0;
    bool called = false;                         // machines_for_standouts of them or more
    std::array<double, figure_count> medians{};  // of its machines' medians
};

// A stand-out is further from the fleet's median than this many run-to-run deviations, its
// own or the fleet's pooled, whichever is larger. Real runs have outlying weeks that normal
// noise would put past 3.5 deviations once in thousands (on tmpfs here, one run in 16 wrote
// at a third of its speed): at 3.5, identical machines of one run a week showed 1.8
// stand-outs a fleet of 20; at 5, 0.2, and a machine at half speed stands out on its quiet
// figures in 9 fleets of 10 or more (bench/fleet_rates).
constexpr double own_noise_reach = 5;

// The fleet's gate answers under the same control as its stand-outs, since each machine's
// figure is one of many tested (at two of its own deviations, 12 unchanged machines of 6 real
// weekly runs failed the gate on 1 to 9 of their 180 figures in most fleets): a machine's
// figure is below --fail-below × the fleet's median when the machine stands out slower on it
// and even its best newest run is below; not below when its worst newest run, less
// own_noise_reach of its run-to-run deviations (its own or the fleet's, the larger), is at or
// above it; neither otherwise.

// Stand-outs are called among this many machines with the figure or more: with fewer, the
// median absolute deviation is one or two distances and means little.
constexpr std::size_t machines_for_standouts = 5;

struct fleet_figure {
    summary machines;    // over the machines' medians
    std::string lowest;  // the machine of the min, and of the max
    std::string highest;
    double noise = missing;              // run-to-run standard deviation of the logarithms, pooled
    std::size_t noise_machines = 0;      // machines of a known own noise (2 runs of one week or more)
    double floor = missing;              // the scale's floor: the noise, and never below --min-change
    bool standouts_called = false;       // enough machines
    std::vector<standout> standouts;     // slowest first
    std::vector<std::string> below;      // machines shown below --fail-below × the fleet's median
    std::vector<std::string> unshown;    // machines shown neither below it nor not below it
    served served_by = served::unknown;  // over the machines' runs, by their records
};

struct fleet_view {
    std::vector<group> machines;
    std::vector<std::array<gate_finding, figure_count>> gates;  // each machine's, by figure: its one gate state
    std::array<fleet_figure, figure_count> figures;
    std::vector<machine_without_result> without_result;
    std::vector<std::string> unknown_noise;  // machines with no figure of two runs of one week: never called
    std::string peers_key;                   // empty: judged as one fleet (no machine had the key, or --peers none)
    std::vector<peer_group> peers;           // by value, when peers_key is set
};

// The machines are the newest collections' runs; earlier_runs, their machines' earlier weeks,
// give each machine its own noise.
fleet_view make_fleet(const std::vector<run>& runs, const std::vector<run>& earlier_runs,
                      std::vector<machine_without_result> without_result, const view_settings& settings);

bool any_below(const fleet_view& fleet);
bool all_shown(const fleet_view& fleet);  // no gated figure of any machine left unshown

}  // namespace compare
