#include <nlohmann/json.hpp>

#include "compare/formats.h"

namespace compare {
namespace {

using json = nlohmann::ordered_json;

// Missing and non-finite figures are null: JSON has no NaN or infinity.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json figure(double value, const std::string& unit) { return {{"value", number(value)}, {"unit", unit}}; }

json summary_json(const summary& s, const std::string& unit) {
    return {{"unit", unit}, {"median", number(s.median)}, {"min", number(s.min)}, {"max", number(s.max)}, {"n", s.n}};
}

json run_json(const run& r) {
    json figures = json::object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        figures[figure_key(figure_at(f))] = figure(r.figure(figure_at(f)), figure_unit(figure_at(f)));
    }
    json single = json::object();
    for (const test t : all_tests) {
        const reading& one = r.single[index(t)];
        single[test_key(t)] = {{"spent", figure(one.spent, "s")}, {"rate", figure(one.rate, rate_unit(t))}};
    }
    return {{"path", r.path},
            {"label", r.label},
            {"version", r.version},
            {"threads", r.threads},
            {"source", r.transcript ? "transcript" : "result file"},
            {"complete", r.complete},
            {"figures", figures},
            {"single_thread", single},
            {"flags", r.flags}};
}

json threads_json(const run& r) {
    json tests = json::object();
    for (const test t : all_tests) {
        const thread_spread& spread = r.spread[index(t)];
        json one = {{"threads", spread.count}, {"overall", figure(r.overall[index(t)], rate_unit(t))}};
        for (const spread_statistic& s : spread_statistics()) {
            one[s.key] = figure(spread.*(s.member), s.in_rate_unit ? rate_unit(t) : "ratio");
        }
        one["stragglers"] = spread.stragglers;
        if (!r.thread_lines[index(t)].empty()) {
            json lines = json::array();
            for (const thread_reading& line : r.thread_lines[index(t)]) {
                lines.push_back({{"thread", line.thread},
                                 {"spent", figure(line.figures.spent, "s")},
                                 {"rate", figure(line.figures.rate, rate_unit(t))}});
            }
            one["lines"] = lines;
        }
        tests[test_key(t)] = one;
    }
    return {{"path", r.path}, {"label", r.label}, {"threads", r.threads}, {"tests", tests}};
}

json table_json(const report& r) {
    json groups = json::array();
    const table_view& t = r.table;
    for (std::size_t g = 0; g < t.groups.size(); ++g) {
        json figures = json::object();
        for (std::size_t f = 0; f < figure_count; ++f) {
            json one = summary_json(t.groups[g].figures[f], figure_unit(figure_at(f)));
            const against_baseline& a = t.against[g][f];
            one["ratio"] = number(a.ratio);
            one["change_percent"] = number((a.ratio - 1) * 100);
            one["beyond_noise"] = a.beyond_noise;
            one["below_threshold"] = a.below_threshold;
            figures[figure_key(figure_at(f))] = one;
        }
        groups.push_back({{"label", t.groups[g].label},
                          {"runs", t.groups[g].runs.size()},
                          {"baseline", g == t.baseline},
                          {"complete", t.groups[g].complete},
                          {"figures", figures}});
    }
    return groups;
}

json fleet_json(const report& r) {
    const fleet_view& fleet = r.fleet;
    json machines = json::array();
    for (const group& m : fleet.machines) {
        json figures = json::object();
        for (std::size_t f = 0; f < figure_count; ++f) {
            figures[figure_key(figure_at(f))] = summary_json(m.figures[f], figure_unit(figure_at(f)));
        }
        machines.push_back(
            {{"label", m.label}, {"runs", m.runs.size()}, {"complete", m.complete}, {"figures", figures}});
    }
    json figures = json::object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        const fleet_figure& over_machines = fleet.figures[f];
        json one = summary_json(over_machines.machines, figure_unit(figure_at(f)));
        json standouts = json::array();
        for (const standout& s : over_machines.standouts) {
            standouts.push_back({{"label", s.label}, {"value", number(s.value)}, {"score", number(s.score)}});
        }
        one["standouts"] = standouts;
        one["below_threshold"] = over_machines.below;
        figures[figure_key(figure_at(f))] = one;
    }
    json without = json::array();
    for (const machine_without_result& m : fleet.without_result) {
        without.push_back({{"label", m.label}, {"reason", m.reason}});
    }
    return {
        {"machines", machines}, {"figures", figures}, {"without_result", without}, {"standout_score", fleet.threshold}};
}

}  // namespace

void write_json(std::ostream& out, const report& r) {
    constexpr const char* views[] = {"table", "threads", "fleet"};
    json document = {{"schema", schema_version},
                     {"tool", "dunmere-compare"},
                     {"view", views[static_cast<int>(r.shown)]},
                     {"fail_below", number(r.settings.fail_below)},
                     {"below_threshold", r.below_threshold}};
    json runs = json::array();
    for (const run& one : r.runs) {
        runs.push_back(run_json(one));
    }
    document["runs"] = runs;
    switch (r.shown) {
        case view::table:
            document["groups"] = table_json(r);
            document["baseline"] = r.table.groups[r.table.baseline].label;
            break;
        case view::threads: {
            json threads = json::array();
            for (const run& one : r.runs) {
                threads.push_back(threads_json(one));
            }
            document["threads"] = threads;
            document["straggler_fraction"] = r.straggler_fraction;
            break;
        }
        case view::fleet:
            document["fleet"] = fleet_json(r);
            break;
    }
    // Labels and paths come from file names, which need not be UTF-8: bytes that are not
    // are replaced rather than failing the whole document.
    out << document.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

}  // namespace compare
