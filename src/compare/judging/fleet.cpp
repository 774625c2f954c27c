#include "compare/judging/fleet.h"

#include <algorithm>
#include <cmath>

namespace compare {
namespace {

// Which machines stand out on one figure: among enough machines, by the modified z-score of
// their logarithms on the floored scale, and each of their runs beyond the floor.
void call_standouts(fleet_figure& figure, const std::vector<double>& medians, const std::vector<const group*>& holders,
                    std::size_t f, const view_settings& settings) {
    figure.standouts_called = medians.size() >= machines_for_standouts;
    if (!figure.standouts_called) {
        return;
    }
    // Scored on logarithms, on a scale never finer than one run-to-run deviation: a
    // machine differs from the fleet only by more than k times its runs' own noise.
    std::vector<double> log_medians;
    std::vector<std::size_t> scored;
    for (std::size_t i = 0; i < medians.size(); ++i) {
        if (medians[i] > 0 && std::isfinite(medians[i])) {
            log_medians.push_back(std::log(medians[i]));
            scored.push_back(i);
        }
    }
    const double middle = median_of(log_medians);
    const std::vector<double> scores = modified_z(log_medians, figure.floor);
    for (std::size_t k = 0; k < scored.size(); ++k) {
        if (!(scores[k] > settings.standout_score)) {
            continue;
        }
        const group& m = *holders[scored[k]];
        // A machine of several runs stands out only if each of them does: every run
        // beyond twice the floor from the fleet's median, on the same side.
        const double side = log_medians[k] < middle ? -1 : 1;
        const std::vector<double> own = logs_of(m, f);
        const bool every_run =
            std::all_of(own.begin(), own.end(), [&](double l) { return side * (l - middle) > 2 * figure.floor; });
        if (own.size() > 1 && !every_run) {
            continue;
        }
        figure.standouts.push_back(
            {m.label, medians[scored[k]], scores[k], medians[scored[k]] / figure.machines.median - 1, own.size()});
    }
    std::stable_sort(figure.standouts.begin(), figure.standouts.end(),
                     [](const standout& a, const standout& b) { return a.value < b.value; });
}

}  // namespace

fleet_view make_fleet(const std::vector<run>& runs, std::vector<machine_without_result> without_result,
                      const view_settings& settings) {
    fleet_view fleet;
    fleet.machines = group_runs(runs);
    fleet.without_result = std::move(without_result);
    fleet.threshold = settings.standout_score;
    for (std::size_t f = 0; f < figure_count; ++f) {
        fleet_figure& figure = fleet.figures[f];
        std::vector<double> medians;
        std::vector<const group*> holders;
        std::vector<std::vector<double>> repeated;  // the logarithms of machines with 2 runs or more
        for (const group& m : fleet.machines) {
            if (m.figure(f).n > 0) {
                medians.push_back(m.figure(f).median);
                holders.push_back(&m);
            }
            if (m.runs.size() > 1) {
                repeated.push_back(logs_of(m, f));
                if (repeated.back().size() < 2) {
                    repeated.pop_back();
                }
            }
        }
        figure.machines = summarize(medians);
        for (std::size_t i = 0; i < medians.size(); ++i) {
            if (medians[i] == figure.machines.min && figure.lowest.empty()) {
                figure.lowest = holders[i]->label;
            }
            if (medians[i] == figure.machines.max && figure.highest.empty()) {
                figure.highest = holders[i]->label;
            }
        }
        if (has(settings.fail_below) && figure.machines.n > 0) {
            for (const group& m : fleet.machines) {
                if (m.figure(f).n == 0) {
                    figure.below.push_back(m.label);  // lacks the figure: never healthy
                }
            }
        }
        for (std::size_t i = 0; i < medians.size(); ++i) {
            // Every run of the machine is below the threshold: its best one too.
            if (below(holders[i]->figure(f).max, settings.fail_below, figure.machines.median)) {
                figure.below.push_back(holders[i]->label);
            }
        }
        figure.noise = pooled_noise(repeated);
        figure.noise_machines = repeated.size();
        // A change the table would not call one never makes a stand-out either.
        figure.floor = std::log1p(settings.min_change);
        if (has(figure.noise)) {
            figure.floor = std::max(figure.floor, figure.noise);
        }
        call_standouts(figure, medians, holders, f, settings);
    }
    return fleet;
}

bool any_below(const fleet_view& fleet) {
    return std::any_of(fleet.figures.begin(), fleet.figures.end(),
                       [](const fleet_figure& f) { return !f.below.empty(); });
}

}  // namespace compare
