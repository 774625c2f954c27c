/*
 * Gathers runs into groups by label, and reads a group's figures, latencies, environment and
 * serving answers back from its runs. group_runs builds the groups; the other functions take them
 * unchanged. A group holds pointers into the vector given to group_runs, so that vector must
 * outlive the groups and must not be reallocated meanwhile. For figures and latencies, runs
 * without a value are left out, so a result may rest on fewer runs than the group has.
 */
#include "compare/judging/groups.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace compare {

// Labels b, a, b sort to the run order 1, 0, 2, with ranges [0, 1) for a and [1, 3) for b;
// ordering the ranges by first run, 0 before 1, gives b, then a.
std::vector<group> group_runs(const std::vector<run>& runs) {
    // The runs sorted by label (a map of labels would cost a node per machine of a fleet);
    // the sort is stable, so each label's range starts at its first run and keeps its runs
    // in their order, and the groups are those ranges in the order of their first runs.
    std::vector<std::size_t> order(runs.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return runs[a].label < runs[b].label; });
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [begin, end) in order
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == 0 || runs[order[i]].label != runs[order[i - 1]].label) {
            ranges.emplace_back(i, i);
        }
        ranges.back().second = i + 1;
    }
    std::sort(ranges.begin(), ranges.end(),
              [&](const auto& a, const auto& b) { return order[a.first] < order[b.first]; });
    std::vector<group> groups;
    groups.reserve(ranges.size());
    for (const auto& [begin, end] : ranges) {
        group& g = groups.emplace_back(group{runs[order[begin]].label, {}, true, nullptr});
        g.runs.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            g.runs.push_back(&runs[order[i]]);
            g.complete = g.complete && runs[order[i]].complete;
        }
    }
    for (group& g : groups) {
        // Leaves summaries null, which group::figure takes as the sign to read the run itself.
        if (g.runs.size() < 2) {
            continue;
        }
        g.summaries = std::make_unique<std::array<summary, figure_count>>();
        for (std::size_t f = 0; f < figure_count; ++f) {
            std::vector<double> values;
            values.reserve(g.runs.size());
            for (const run* r : g.runs) {
                values.push_back(r->figure(figure_at(f)));
            }
            (*g.summaries)[f] = summarize(std::move(values));
        }
    }
    return groups;
}

// f must be below figure_count, as it indexes the summaries unchecked. A lone run whose figure has
// no logarithm gives the default summary.
summary group::figure(std::size_t f) const {
    if (summaries) {
        return (*summaries)[f];
    }
    summary one;
    const double value = runs.empty() ? missing : runs.front()->figure(figure_at(f));
    if (has_logarithm(value)) {  // as summarize counts figures
        one = {1, value, value, value};
    }
    return one;
}

std::vector<double> logs_of(const group& g, std::size_t f) {
    std::vector<double> values;
    values.reserve(g.runs.size());
    for (const run* r : g.runs) {
        values.push_back(r->figure(figure_at(f)));
    }
    return logarithms(values);
}

// Averaging logarithms weighs halving and doubling alike: 0.5 and 2 give 1, not 1.25. The empty
// case returns first, as the mean would be 0 ÷ 0.
double geometric_mean(const group& g, std::size_t f) {
    const std::vector<double> logs = logs_of(g, f);
    if (logs.empty()) {
        return missing;
    }
    double sum = 0;
    for (const double l : logs) {
        sum += l;
    }
    return std::exp(sum / static_cast<double>(logs.size()));
}

environment shared_environment(const group& g) {
    environment shared;
    if (g.runs.empty()) {
        return shared;
    }
    // The first run's keys are enough, since a shared key must be among them; the result keeps
    // their order.
    for (const environment_value& v : g.runs.front()->described) {
        bool alike = true;
        for (const run* r : g.runs) {
            const environment_value* other = value_of(r->described, v.key);
            alike = alike && other != nullptr && other->text == v.text;
        }
        if (alike) {
            shared.push_back(v);
        }
    }
    return shared;
}

// unknown changes nothing, and mixed stays mixed once reached, so served_of gets the same answer
// whatever the order of the runs.
served together(served a, served b) {
    if (a == served::unknown || a == b) {
        return b;
    }
    return b == served::unknown ? a : served::mixed;
}

served served_of(const group& g, std::size_t f) {
    served found = served::unknown;
    for (const run* r : g.runs) {
        found = together(found, r->served_by[f]);
    }
    return found;
}

std::vector<double> p99_logs_of(const group& g, std::size_t f) {
    std::vector<double> logs;
    // The bound is checked before f indexes a run's latencies; a figure past it gives an empty
    // list.
    if (f >= figures_with_latency) {
        return logs;
    }
    for (const run* r : g.runs) {
        if (r->latency && has((*r->latency)[f].p99)) {
            logs.push_back(std::log((*r->latency)[f].p99));
        }
    }
    return logs;
}

latency_quantiles latency_medians(const group& g, std::size_t f) {
    if (f >= figures_with_latency) {
        return {};
    }
    std::vector<double> p50;
    std::vector<double> p99;
    std::vector<double> p99_9;
    for (const run* r : g.runs) {
        if (!r->latency) {
            continue;
        }
        const latency_quantiles& q = (*r->latency)[f];
        // Each quantile is collected by itself, so a run lacking p99.9 still counts for p50. The
        // pairs hold pointers because the elements of a braced list are const copies.
        for (const auto& [value, into] :
             {std::pair{q.p50, &p50}, std::pair{q.p99, &p99}, std::pair{q.p99_9, &p99_9}}) {  // floats
            if (has(value)) {
                into->push_back(value);
            }
        }
    }
    return {static_cast<float>(median_of(p50)), static_cast<float>(median_of(p99)),
            static_cast<float>(median_of(p99_9))};
}

}  // namespace compare
