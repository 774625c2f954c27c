#include "compare/judging/history.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "compare/ground/in_parallel.h"
#include "compare/judging/groups.h"

namespace compare {
namespace {

// Each machine's figure is shuffled on a seed of its own name, so that it says the same
// p-value alone or in a fleet, in any order of inputs.
std::uint64_t seed_of(const std::string& label, std::size_t f) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    const auto mix = [&](unsigned char byte) { hash = (hash ^ byte) * 0x100000001b3ULL; };
    for (const char c : label) {
        mix(static_cast<unsigned char>(c));
    }
    mix(0);
    mix(static_cast<unsigned char>(f));
    return hash;
}

machine_history machine_of(const group& g) {
    machine_history m;
    m.label = g.label;
    for (const run* r : g.runs) {
        if (has(r->time)) {
            m.runs.push_back(r);
        } else {
            ++m.without_time;
        }
    }
    // Runs of one time (several in one job) keep the order of their paths.
    std::stable_sort(m.runs.begin(), m.runs.end(), [](const run* a, const run* b) { return a->time < b->time; });
    for (std::size_t f = 0; f < figure_count; ++f) {
        figure_history& h = m.figures[f];
        for (std::size_t i = 0; i < m.runs.size(); ++i) {
            if (has_logarithm(m.runs[i]->figure(figure_at(f)))) {  // as the tests take figures
                h.points.push_back(i);
            }
        }
        if (h.points.empty()) {
            h.change.said = verdict::too_few_runs;  // nothing to say "no change" of
            continue;
        }
        h.newest = m.runs[h.points.back()]->figure(figure_at(f));
        std::vector<double> rest;
        rest.reserve(h.points.size() - 1);
        for (std::size_t p = 0; p + 1 < h.points.size(); ++p) {
            rest.push_back(m.runs[h.points[p]]->figure(figure_at(f)));
        }
        h.rest_median = median_of(std::move(rest));
        h.change.said = h.points.size() < runs_for_a_change ? verdict::too_few_runs : verdict::within_noise;
    }
    return m;
}

std::vector<double> logs_of(const machine_history& m, const figure_history& h, std::size_t f, std::size_t from,
                            std::size_t to) {
    std::vector<double> logs;
    logs.reserve(to - from);
    for (std::size_t p = from; p < to; ++p) {
        logs.push_back(std::log(m.runs[h.points[p]]->figure(figure_at(f))));
    }
    return logs;
}

void search(machine_history& m, std::size_t f, const view_settings& settings, std::size_t most) {
    figure_history& h = m.figures[f];
    const std::size_t n = h.points.size();
    const shift_search found = largest_shift(logs_of(m, h, f, 0, n), seed_of(m.label, f), most);
    change_point& c = h.change;
    c.before = found.split;
    c.after = n - found.split;
    c.since = m.runs[h.points[found.split]]->time;
    c.p_raw = found.p_value;
    c.permutations = found.permutations;
    // The size of the change and its interval are Welch's, as the table's, on the two sides
    // of the split found.
    const two_groups sides =
        welch_on_logs(logs_of(m, h, f, 0, found.split), logs_of(m, h, f, found.split, n), 1 - settings.alpha);
    c.ratio = sides.ratio;
    c.welch = sides;
}

}  // namespace

std::size_t runs_to_call_a_change(std::size_t comparisons, double alpha) {
    // Of the n! orders of n runs split k and n - k apart, the 2 k! (n - k)! that keep the two
    // sides apart score as high as any: no p-value is below 2 / C(n, k), at best with k = n / 2,
    // and Holm's first step asks for alpha / comparisons.
    const double wanted = alpha / static_cast<double>(std::max<std::size_t>(comparisons, 1));
    for (std::size_t n = runs_for_a_change;; ++n) {
        const std::size_t half = n / 2;
        const std::size_t rest = n - half;
        double choose = 1;  // C(n, half)
        for (std::size_t i = 1; i <= half; ++i) {
            choose = choose * static_cast<double>(rest + i) / static_cast<double>(i);
        }
        if (2 / choose <= wanted * (1 + 1e-12)) {
            return n;
        }
    }
}

std::size_t permutations_for(std::size_t comparisons, double alpha) {
    // Ten times finer than Holm's strictest step, alpha / comparisons; no fewer than 1999
    // and, for fleets of thousands, no more than a million.
    const double wanted = std::ceil(10 * static_cast<double>(std::max<std::size_t>(comparisons, 1)) / alpha);
    return static_cast<std::size_t>(std::clamp(wanted, 1999.0, 1e6));
}

history_view make_history(const std::vector<run>& runs, const view_settings& settings) {
    history_view out;
    for (const group& g : group_runs(runs)) {
        out.machines.push_back(machine_of(g));
    }
    // Which figures have runs enough to be called at all, among as many as have runs enough
    // to be searched; the others are too few runs, whatever they show, so that Holm's
    // adjustment is over the figures that can be called.
    std::size_t searchable = 0;
    for (const machine_history& m : out.machines) {
        for (const figure_history& h : m.figures) {
            searchable += h.change.said == verdict::within_noise ? 1 : 0;
        }
    }
    out.runs_needed = runs_to_call_a_change(searchable, settings.alpha);
    std::vector<std::pair<std::size_t, std::size_t>> searched;
    for (std::size_t m = 0; m < out.machines.size(); ++m) {
        for (std::size_t f = 0; f < figure_count; ++f) {
            figure_history& h = out.machines[m].figures[f];
            if (h.change.said != verdict::within_noise) {
                continue;
            }
            if (h.points.size() < out.runs_needed) {
                h.change.said = verdict::too_few_runs;
                continue;
            }
            searched.emplace_back(m, f);
        }
    }
    out.comparisons = searched.size();
    out.most_permutations = permutations_for(out.comparisons, settings.alpha);
    for_each_index(searched.size(), [&](std::size_t i) {
        search(out.machines[searched[i].first], searched[i].second, settings, out.most_permutations);
    });
    std::vector<double> raw;
    raw.reserve(searched.size());
    for (const auto& [m, f] : searched) {
        raw.push_back(out.machines[m].figures[f].change.p_raw);
    }
    const std::vector<double> adjusted = holm_adjusted(raw);
    const std::vector<double> levels = holm_confidences(raw, settings.alpha);
    for (std::size_t i = 0; i < searched.size(); ++i) {
        change_point& c = out.machines[searched[i].first].figures[searched[i].second].change;
        c.p_value = adjusted[i];
        c.ci_level = levels[i];
        interval_at(c.welch, c.ci_level, c.ratio_low, c.ratio_high);
        c.said = called(c.p_value, c.ratio, settings);
        // The shuffles found the split; its size is Welch's. A change whose interval, at the
        // level the step-down searched it at, still holds no change is not called one.
        if (c.changed() && !(c.ratio_high < 1 || c.ratio_low > 1)) {
            c.said = verdict::within_noise;
        }
        c.below_threshold = c.said == verdict::slower && below(c.ratio_high, settings.fail_below, 1);
    }
    return out;
}

bool any_too_few(const history_view& history) {
    for (const machine_history& m : history.machines) {
        for (const figure_history& h : m.figures) {
            if (h.change.said == verdict::too_few_runs) {
                return true;
            }
        }
    }
    return false;
}

bool any_below(const history_view& history) {
    for (const machine_history& m : history.machines) {
        for (const figure_history& h : m.figures) {
            if (h.change.below_threshold) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace compare
