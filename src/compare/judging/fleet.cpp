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
// The others' span is read from the two lowest and the two highest, so that a fleet of many
// one-run machines costs one pass, not one pass a machine.
struct extremes {
    std::size_t lowest = 0;
    std::size_t highest = 0;
    double low[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    double high[2] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
};

extremes extremes_of(const std::vector<double>& logs) {
    extremes e;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        if (logs[i] < e.low[0]) {
            e.low[1] = e.low[0];
            e.low[0] = logs[i];
            e.lowest = i;
        } else if (logs[i] < e.low[1]) {
            e.low[1] = logs[i];
        }
        if (logs[i] > e.high[0]) {
            e.high[1] = e.high[0];
            e.high[0] = logs[i];
            e.highest = i;
        } else if (logs[i] > e.high[1]) {
            e.high[1] = logs[i];
        }
    }
    return e;
}

bool beyond_the_others(const std::vector<double>& logs, const extremes& e, std::size_t k, double floor) {
    const double low = e.low[k == e.lowest ? 1 : 0];
    const double high = e.high[k == e.highest ? 1 : 0];
    const double mine = logs[k];
    const double gap = std::max({low - mine, mine - high, 0.0});
    return gap > 2 * (high - low) && gap > 2 * floor;
}

// A machine with the figure, as its stand-outs and its gate weigh it.
struct holder {
    const group* machine;
    double median;
    double noise;  // its own run-to-run deviation of the logarithms; missing when unknown
    const std::string* peers;
};

// Which machines stand out on one figure: among enough machines, by the modified z-score of
// their logarithms on the floored scale, beyond own_noise_reach run-to-run deviations (its
// own or the fleet's, the larger), and each of their runs beyond the floor. A machine of
// unknown noise (one run in all) has only the fleet's own spread to be held to: it stands out
// only past beyond_the_others, marked as one run.
void call_standouts(fleet_figure& figure, const std::vector<holder>& holders, std::size_t f,
                    const view_settings& settings, const std::string& peers) {
    if (holders.size() < machines_for_standouts || !settings.judged[f]) {
        return;
    }
    figure.standouts_called = true;
    // Scored on logarithms, on a scale never finer than one run-to-run deviation: a
    // machine differs from the fleet only by more than k times its runs' own noise.
    std::vector<double> medians;
    std::vector<double> log_medians;
    std::vector<const holder*> scored;
    for (const holder& h : holders) {
        medians.push_back(h.median);
        if (h.median > 0 && std::isfinite(h.median)) {
            log_medians.push_back(std::log(h.median));
            scored.push_back(&h);
        }
    }
    const double middle = median_of(log_medians);
    const double reference = median_of(std::move(medians));  // what a difference is from
    const std::vector<double> scores = modified_z(log_medians, figure.floor);
    const extremes ends = extremes_of(log_medians);
    for (std::size_t k = 0; k < scored.size(); ++k) {
        const holder& h = *scored[k];
        const double deviation = has(figure.noise) ? std::max(h.noise, figure.noise) : h.noise;
        const bool beyond = has(h.noise) ? std::fabs(log_medians[k] - middle) > own_noise_reach * deviation
                                         : beyond_the_others(log_medians, ends, k, figure.floor);
        if (!(scores[k] > settings.standout_score) || !beyond) {
            continue;
        }
        // A machine of several runs stands out only if each of them does: every run
        // beyond twice the floor from the fleet's median, on the same side.
        const double side = log_medians[k] < middle ? -1 : 1;
        const std::vector<double> own = logs_of(*h.machine, f);
        const bool every_run =
            std::all_of(own.begin(), own.end(), [&](double l) { return side * (l - middle) > 2 * figure.floor; });
        if (own.size() > 1 && !every_run) {
            continue;
        }
        figure.standouts.push_back(
            {h.machine->label, h.median, scores[k], h.median / reference - 1, own.size(), std::expm1(h.noise), peers});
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
void standouts_among_peers(fleet_view& fleet, std::size_t f, const std::vector<holder>& holders,
                           const view_settings& settings) {
    fleet_figure& figure = fleet.figures[f];
    if (fleet.peers_key.empty()) {
        call_standouts(figure, holders, f, settings, "");
    }
    for (peer_group& peers : fleet.peers) {
        std::vector<holder> some;
        std::vector<double> medians;
        for (const holder& h : holders) {
            if (*h.peers == peers.value) {
                some.push_back(h);
                medians.push_back(h.median);
            }
        }
        peers.medians[f] = summarize(medians).median;
        if (!peers.value.empty()) {
            call_standouts(figure, some, f, settings, peers.value);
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

// The fleet's search, one state every step of it shares: the fleet as it is made, the
// settings, each machine's earlier weeks and peers' value, and whose noise is known.
struct fleet_search {
    fleet_view& fleet;
    const view_settings& settings;
    std::vector<const group*> earlier_of;  // each machine's earlier weeks, or none
    std::vector<std::string> peers_of;     // each machine's value of the peers' key
    std::vector<bool> noise_known;
};

// Each machine's earlier weeks, found by its label.
std::vector<const group*> earlier_weeks_of(const std::vector<group>& machines, const std::vector<group>& earlier) {
    std::vector<std::pair<std::string_view, const group*>> by_label;
    by_label.reserve(earlier.size());
    for (const group& g : earlier) {
        by_label.emplace_back(g.label, &g);
    }
    std::sort(by_label.begin(), by_label.end());
    std::vector<const group*> found(machines.size(), nullptr);
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const auto at = std::lower_bound(by_label.begin(), by_label.end(),
                                         std::make_pair(std::string_view(machines[i].label), nullptr),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (at != by_label.end() && at->first == machines[i].label) {
            found[i] = at->second;
        }
    }
    return found;
}

// Machines among their peers: by the value of the key their runs share, when any has it.
void group_peers(fleet_search& s) {
    fleet_view& fleet = s.fleet;
    s.peers_of = s.settings.peers == "none" ? std::vector<std::string>(fleet.machines.size())
                                            : peer_values(fleet.machines, s.settings.peers);
    if (std::none_of(s.peers_of.begin(), s.peers_of.end(), [](const std::string& v) { return !v.empty(); })) {
        return;
    }
    fleet.peers_key = s.settings.peers;
    for (const std::string& value : s.peers_of) {
        const auto at =
            std::find_if(fleet.peers.begin(), fleet.peers.end(), [&](const peer_group& p) { return p.value == value; });
        peer_group& peers = at != fleet.peers.end() ? *at : fleet.peers.emplace_back();
        peers.value = value;
        ++peers.machines;
        peers.called = !value.empty() && peers.machines >= machines_for_standouts;
    }
}

// One figure over the fleet: its machines' medians, the fleet's noise and floor, its
// stand-outs, and each machine's gate state.
void judge_figure(fleet_search& s, std::size_t f) {
    fleet_view& fleet = s.fleet;
    fleet_figure& figure = fleet.figures[f];
    std::vector<holder> holders;
    std::vector<double> own(fleet.machines.size());  // every machine's noise, for the gate
    std::vector<std::vector<double>> repeated;       // every machine's weeks, as its own noise takes them
    for (std::size_t i = 0; i < fleet.machines.size(); ++i) {
        const group& m = fleet.machines[i];
        std::vector<std::vector<double>> weeks = own_weeks(m, s.earlier_of[i], f);
        own[i] = pooled_noise(weeks);  // missing when neither group has two runs
        s.noise_known[i] = s.noise_known[i] || has(own[i]);
        if (m.figure(f).n > 0) {
            holders.push_back({&m, m.figure(f).median, own[i], &s.peers_of[i]});
        }
        std::move(weeks.begin(), weeks.end(), std::back_inserter(repeated));
    }
    std::vector<double> medians;
    medians.reserve(holders.size());
    for (const holder& h : holders) {
        medians.push_back(h.median);
    }
    figure.machines = summarize(medians);
    for (const holder& h : holders) {
        if (h.median == figure.machines.min && figure.lowest.empty()) {
            figure.lowest = h.machine->label;
        }
        if (h.median == figure.machines.max && figure.highest.empty()) {
            figure.highest = h.machine->label;
        }
    }
    figure.noise = pooled_noise(repeated);
    figure.noise_machines = static_cast<std::size_t>(std::count_if(own.begin(), own.end(), has));
    // A change the table would not call one never makes a stand-out either.
    figure.floor = std::log1p(s.settings.min_change);
    if (has(figure.noise)) {
        figure.floor = std::max(figure.floor, figure.noise);
    }
    standouts_among_peers(fleet, f, holders, s.settings);
    for (std::size_t i = 0; i < fleet.machines.size(); ++i) {
        const gate_finding found = machine_gate(fleet.machines[i], f, own[i], figure, s.settings);
        fleet.gates[i][f] = found;
        if (found == gate_finding::below && figure.machines.n > 0) {
            figure.below.push_back(fleet.machines[i].label);
        } else if (found == gate_finding::unshown) {
            figure.unshown.push_back(fleet.machines[i].label);
        }
    }
}

}  // namespace

fleet_view make_fleet(const std::vector<run>& runs, const std::vector<run>& earlier_runs,
                      std::vector<machine_without_result> without_result, const view_settings& settings) {
    fleet_view fleet;
    fleet.machines = group_runs(runs);
    fleet.without_result = std::move(without_result);
    fleet.gates.assign(fleet.machines.size(), {});
    const std::vector<group> earlier = group_runs(earlier_runs);
    fleet_search s{fleet,
                   settings,
                   earlier_weeks_of(fleet.machines, earlier),
                   {},
                   std::vector<bool>(fleet.machines.size(), false)};
    group_peers(s);
    for (std::size_t f = 0; f < figure_count; ++f) {
        judge_figure(s, f);
        for (const group& m : fleet.machines) {
            fleet.figures[f].served_by = together(fleet.figures[f].served_by, served_of(m, f));
        }
    }
    for (std::size_t i = 0; i < fleet.machines.size(); ++i) {
        if (!s.noise_known[i]) {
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
