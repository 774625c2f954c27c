#include "compare/judging/fleet.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

namespace compare {
namespace {

// A machine's weeks on one figure, as its own run-to-run noise is taken: the logarithms of its
// newest collection's runs and of its earlier collections' runs (of its newest's thread count
// and version), two groups whose variances are pooled, so that a machine whose newest week
// moved is not made noisier by the move.
std::vector<std::vector<double>> own_weeks(const group& newest, const group* earlier, std::size_t f) {
    std::vector<std::vector<double>> groups{logs_of(newest, f)};
    if (earlier != nullptr) {
        const run& now = *newest.runs.front();
        std::vector<double> before;
        for (const run* r : earlier->runs) {
            const double value = r->figure(figure_at(f));
            if (r->threads == now.threads && r->version == now.version && has_logarithm(value)) {
                before.push_back(std::log(value));
            }
        }
        groups.push_back(std::move(before));
    }
    return groups;
}

// A machine of one run against the fleet's spread alone: the lowest or the highest of all,
// and further from the nearest of the others than twice what the others span between them, and
// than twice the floor. Real runs of one machine are not normal: their high-speed figures come
// from two states and an outlying run is a third of the others, so a multiple of their
// median deviation calls identical machines of one run many times a fleet; the others' own
// span holds both states and their outliers.
bool beyond_the_others(const std::vector<double>& logs, std::size_t k, double floor) {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < logs.size(); ++i) {
        if (i != k) {
            low = std::min(low, logs[i]);
            high = std::max(high, logs[i]);
        }
    }
    const double mine = logs[k];
    const double gap = std::max({low - mine, mine - high, 0.0});
    return gap > 2 * (high - low) && gap > 2 * floor;
}

// Which machines stand out on one figure: among enough machines, by the modified z-score of
// their logarithms on the floored scale, beyond own_noise_reach run-to-run deviations (its
// own or the fleet's, the larger), and each of their runs beyond the floor. A machine of
// unknown noise (one run in all) has only the fleet's own spread to be held to: it stands out
// beyond own_noise_reach of the scale itself, marked as one run.
void call_standouts(fleet_figure& figure, const std::vector<double>& medians, const std::vector<const group*>& holders,
                    const std::vector<double>& noises, std::size_t f, const view_settings& settings,
                    const std::string& peers) {
    if (medians.size() < machines_for_standouts || !settings.judged[f]) {
        return;
    }
    figure.standouts_called = true;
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
    const double reference = median_of(std::vector<double>(medians));  // what a difference is from
    const std::vector<double> scores = modified_z(log_medians, figure.floor);
    for (std::size_t k = 0; k < scored.size(); ++k) {
        const double noise = noises[scored[k]];
        const double deviation = has(figure.noise) ? std::max(noise, figure.noise) : noise;
        const bool beyond = has(noise) ? std::fabs(log_medians[k] - middle) > own_noise_reach * deviation
                                       : beyond_the_others(log_medians, k, figure.floor);
        if (!(scores[k] > settings.standout_score) || !beyond) {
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
        figure.standouts.push_back({m.label, medians[scored[k]], scores[k], medians[scored[k]] / reference - 1,
                                    own.size(), std::expm1(noise), peers});
    }
}

// The value of the peers' key each machine's runs share; empty where they have none alike.
std::vector<std::string> peer_values(const std::vector<group>& machines, const std::string& key) {
    std::vector<std::string> values;
    values.reserve(machines.size());
    for (const group& m : machines) {
        const environment shared = shared_environment(m);
        const environment_value* v = value_of(shared, key);
        values.push_back(v != nullptr ? v->text : std::string());
    }
    return values;
}

// Stand-outs of one figure, within each peer group, or over the fleet without peers.
void standouts_among_peers(fleet_view& fleet, std::size_t f, const std::vector<double>& medians,
                           const std::vector<const group*>& holders, const std::vector<double>& noises,
                           const std::vector<std::string>& holder_peers, const view_settings& settings) {
    fleet_figure& figure = fleet.figures[f];
    if (fleet.peers_key.empty()) {
        call_standouts(figure, medians, holders, noises, f, settings, "");
    }
    for (peer_group& peers : fleet.peers) {
        std::vector<double> some_medians;
        std::vector<const group*> some_holders;
        std::vector<double> some_noises;
        for (std::size_t i = 0; i < holders.size(); ++i) {
            if (holder_peers[i] == peers.value) {
                some_medians.push_back(medians[i]);
                some_holders.push_back(holders[i]);
                some_noises.push_back(noises[i]);
            }
        }
        peers.medians[f] = summarize(some_medians).median;
        if (!peers.value.empty()) {
            call_standouts(figure, some_medians, some_holders, some_noises, f, settings, peers.value);
        }
    }
    std::stable_sort(figure.standouts.begin(), figure.standouts.end(),
                     [](const standout& a, const standout& b) { return a.value < b.value; });
}

// What the gate finds of a machine's figure (see fleet.h).
gate_finding machine_gate(const group& m, std::size_t f, double noise, const fleet_figure& figure,
                          const view_settings& settings) {
    if (!has(settings.fail_below) || !settings.judged[f]) {
        return gate_finding::not_gated;
    }
    const summary mine = m.figure(f);
    if (mine.n == 0) {
        return gate_finding::below;  // lacks the figure: never healthy
    }
    const double fleet_median = figure.machines.median;
    const bool slower_standout = std::any_of(figure.standouts.begin(), figure.standouts.end(),
                                             [&](const standout& s) { return s.label == m.label && s.difference < 0; });
    if (slower_standout && below(mine.max, settings.fail_below, fleet_median)) {
        return gate_finding::below;
    }
    if (!has(noise) || !has(fleet_median)) {
        return gate_finding::unshown;
    }
    const double deviation = has(figure.noise) ? std::max(noise, figure.noise) : noise;
    return !below(mine.min / std::exp(own_noise_reach * deviation), settings.fail_below, fleet_median)
               ? gate_finding::not_below
               : gate_finding::unshown;
}

}  // namespace

fleet_view make_fleet(const std::vector<run>& runs, const std::vector<run>& earlier_runs,
                      std::vector<machine_without_result> without_result, const view_settings& settings) {
    fleet_view fleet;
    fleet.machines = group_runs(runs);
    fleet.without_result = std::move(without_result);
    // Each machine's earlier weeks, found by its label.
    const std::vector<group> earlier = group_runs(earlier_runs);
    std::vector<std::pair<std::string_view, const group*>> by_label;
    by_label.reserve(earlier.size());
    for (const group& g : earlier) {
        by_label.emplace_back(g.label, &g);
    }
    std::sort(by_label.begin(), by_label.end());
    std::vector<const group*> earlier_of(fleet.machines.size(), nullptr);
    for (std::size_t i = 0; i < fleet.machines.size(); ++i) {
        const auto at = std::lower_bound(by_label.begin(), by_label.end(),
                                         std::make_pair(std::string_view(fleet.machines[i].label), nullptr),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (at != by_label.end() && at->first == fleet.machines[i].label) {
            earlier_of[i] = at->second;
        }
    }
    // Machines among their peers: by the value of the key their runs share, when any has it.
    const std::vector<std::string> machine_peers = settings.peers == "none"
                                                       ? std::vector<std::string>(fleet.machines.size())
                                                       : peer_values(fleet.machines, settings.peers);
    if (std::any_of(machine_peers.begin(), machine_peers.end(), [](const std::string& v) { return !v.empty(); })) {
        fleet.peers_key = settings.peers;
        for (const std::string& value : machine_peers) {
            const auto at = std::find_if(fleet.peers.begin(), fleet.peers.end(),
                                         [&](const peer_group& p) { return p.value == value; });
            peer_group& peers = at != fleet.peers.end() ? *at : fleet.peers.emplace_back();
            peers.value = value;
            ++peers.machines;
            peers.called = !value.empty() && peers.machines >= machines_for_standouts;
        }
    }
    std::vector<bool> noise_known(fleet.machines.size(), false);
    fleet.gates.assign(fleet.machines.size(), {});
    for (std::size_t f = 0; f < figure_count; ++f) {
        fleet_figure& figure = fleet.figures[f];
        std::vector<double> medians;
        std::vector<const group*> holders;
        std::vector<double> noises;                 // each holder's own
        std::vector<double> all_own;                // every machine's, for the gate
        std::vector<std::vector<double>> repeated;  // every machine's weeks, as its own noise takes them
        std::vector<std::string> holder_peers;      // each holder's peers
        for (std::size_t i = 0; i < fleet.machines.size(); ++i) {
            const group& m = fleet.machines[i];
            std::vector<std::vector<double>> weeks = own_weeks(m, earlier_of[i], f);
            const double noise = pooled_noise(weeks);  // missing when neither group has two runs
            all_own.push_back(noise);
            noise_known[i] = noise_known[i] || has(noise);
            if (m.figure(f).n > 0) {
                medians.push_back(m.figure(f).median);
                holders.push_back(&m);
                noises.push_back(noise);
                holder_peers.push_back(machine_peers[i]);
            }
            std::move(weeks.begin(), weeks.end(), std::back_inserter(repeated));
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
        figure.noise = pooled_noise(repeated);
        figure.noise_machines = static_cast<std::size_t>(
            std::count_if(all_own.begin(), all_own.end(), [](double noise) { return has(noise); }));
        // A change the table would not call one never makes a stand-out either.
        figure.floor = std::log1p(settings.min_change);
        if (has(figure.noise)) {
            figure.floor = std::max(figure.floor, figure.noise);
        }
        standouts_among_peers(fleet, f, medians, holders, noises, holder_peers, settings);
        for (std::size_t i = 0; i < fleet.machines.size(); ++i) {
            const gate_finding found = machine_gate(fleet.machines[i], f, all_own[i], figure, settings);
            fleet.gates[i][f] = found;
            if (found == gate_finding::below && figure.machines.n > 0) {
                figure.below.push_back(fleet.machines[i].label);
            } else if (found == gate_finding::unshown) {
                figure.unshown.push_back(fleet.machines[i].label);
            }
        }
    }
    for (std::size_t i = 0; i < fleet.machines.size(); ++i) {
        if (!noise_known[i]) {
            fleet.unknown_noise.push_back(fleet.machines[i].label);
        }
    }
    return fleet;
}

bool any_below(const fleet_view& fleet) {
    return std::any_of(fleet.figures.begin(), fleet.figures.end(),
                       [](const fleet_figure& f) { return !f.below.empty(); });
}

bool all_shown(const fleet_view& fleet) {
    return std::all_of(fleet.figures.begin(), fleet.figures.end(),
                       [](const fleet_figure& f) { return f.unshown.empty(); });
}

}  // namespace compare
