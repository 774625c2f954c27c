/*
 * Writes a report as one JSON object: settings first, then the part for the chosen view, then the
 * runs. The small functions each turn one piece of the report into a json value, passing their
 * numbers through number(), and json_writer puts these values on the stream as they are made.
 * Members appear in the order of the calls in write_json, and inside a value in the order of
 * insertion, because the json type is the ordered one. The closing brace comes from the writer's
 * destructor.
 */
#include <nlohmann/json.hpp>

#include "compare/formats.h"
#include "compare/writers.h"

namespace compare {
namespace {

using json = nlohmann::ordered_json;

// Missing and non-finite figures are null: JSON has no NaN or infinity.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The nested braces become an object, not an array, because each inner list is a pair that starts
// with a string.
json figure(double value, const std::string& unit) { return {{"value", number(value)}, {"unit", unit}}; }

json summary_json(const summary& s, const std::string& unit) {
    return {{"unit", unit}, {"median", number(s.median)}, {"min", number(s.min)}, {"max", number(s.max)}, {"n", s.n}};
}

json run_json(const run& r) {
    // Made an object explicitly, since a default json value is null and would be written so if
    // nothing were added.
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
        const thread_spread& spread = r.spread(t);
        json one = {{"threads", spread.count}, {"overall", figure(r.overall[index(t)], rate_unit(t))}};
        // Each entry pairs a key with a pointer to a member of the spread, so a statistic added to
        // that list appears here without a change. Those not in the rate's unit are marked
        // "ratio".
        for (const spread_statistic& s : spread_statistics()) {
            one[s.key] = figure(spread.*(s.member), s.in_rate_unit ? rate_unit(t) : "ratio");
        }
        one["stragglers"] = spread.stragglers;
        // The "lines" member is left out when no thread lines were read, so a reader must not
        // count on it.
        if (!r.thread_lines(t).empty()) {
            json lines = json::array();
            for (const thread_reading& line : r.thread_lines(t)) {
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

json group_json(const report& r, std::size_t g) {
    const table_view& t = r.table;
    json figures = json::object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        json one = summary_json(t.groups[g].figure(f), figure_unit(figure_at(f)));
        const against_baseline& a = t.against[g][f];
        one["ratio"] = number(a.ratio);
        // A ratio of 0.75 gives -25. A ratio that is not finite stays so through the arithmetic
        // and comes out as null, like "ratio" itself.
        one["change_percent"] = number((a.ratio - 1) * 100);
        one["beyond_noise"] = a.beyond_noise;
        one["below_threshold"] = a.below_threshold;
        figures[figure_key(figure_at(f))] = one;
    }
    return {{"label", t.groups[g].label},
            {"runs", t.groups[g].runs.size()},
            {"baseline", g == t.baseline},
            {"complete", t.groups[g].complete},
            {"figures", figures}};
}

json machine_json(const group& m) {
    json figures = json::object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        figures[figure_key(figure_at(f))] = summary_json(m.figure(f), figure_unit(figure_at(f)));
    }
    return {{"label", m.label}, {"runs", m.runs.size()}, {"complete", m.complete}, {"figures", figures}};
}

// The fleet's figures; its machines are written one by one after them.
json fleet_json(const report& r) {
    const fleet_view& fleet = r.fleet;
    json figures = json::object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        const fleet_figure& over_machines = fleet.figures[f];
        // This summary is taken over the machines' medians, so its "n" counts machines that have
        // the figure, not runs.
        json one = summary_json(over_machines.machines, figure_unit(figure_at(f)));
        json standouts = json::array();
        for (const standout& s : over_machines.standouts) {
            standouts.push_back({{"label", s.label}, {"value", number(s.value)}, {"score", number(s.score)}});
        }
        one["standouts"] = standouts;
        // A list of machine labels here, whereas the member of the same name in group_json is a
        // boolean.
        one["below_threshold"] = over_machines.below;
        figures[figure_key(figure_at(f))] = one;
    }
    json without = json::array();
    for (const machine_without_result& m : fleet.without_result) {
        without.push_back({{"label", m.label}, {"reason", m.reason}});
    }
    return {{"figures", figures}, {"without_result", without}, {"standout_score", fleet.threshold}};
}

// The document is written a piece at a time: a fleet of ten thousand machines is ten
// thousand runs, and a tree of all of them would take hundreds of megabytes. Each run,
// group or machine is one line.
class json_writer {
  public:
    explicit json_writer(std::ostream& out) : out_(out) { out_ << "{"; }
    // The document is complete only once the writer is destroyed, so the stream must outlive it.
    ~json_writer() { out_ << "\n}\n"; }
    // A copy would write a second closing brace when destroyed.
    json_writer(const json_writer&) = delete;
    json_writer& operator=(const json_writer&) = delete;

    void member(const char* name, const json& value) {
        key(name);
        out_ << dumped(value);
    }
    // Calls element(i) for one index at a time and writes the result before asking for the next,
    // so a single element's tree is in memory at once. A count of 0 gives "[]" on one line.
    template <typename each>
    void array(const char* name, std::size_t count, each element) {
        key(name);
        out_ << "[";
        for (std::size_t i = 0; i < count; ++i) {
            // The separator goes before an element rather than after it, which leaves no trailing
            // comma.
            out_ << (i == 0 ? "\n    " : ",\n    ") << dumped(element(i));
        }
        out_ << (count == 0 ? "]" : "\n  ]");
    }

  private:
    void key(const char* name) {
        out_ << (first_ ? "\n  " : ",\n  ") << json(name).dump() << ": ";
        first_ = false;
    }
    // Labels and paths come from file names, which need not be UTF-8: bytes that are not
    // are replaced rather than failing the whole document.
    static std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
    std::ostream& out_;
    // Tells key() whether a comma is due, for top-level members alone; array() works out its own
    // from the index.
    bool first_ = true;
};

}  // namespace

void write_json(std::ostream& out, const report& r) {
    // Indexed by the enumerator's value, so the order must follow that of view: a reordered or
    // added view needs the same change here.
    constexpr const char* views[] = {"table", "threads", "fleet"};
    json_writer document(out);
    document.member("schema", schema_version);
    document.member("tool", "dunmere-compare");
    document.member("view", views[static_cast<int>(r.shown)]);
    // Null when no threshold was set.
    document.member("fail_below", number(r.settings.fail_below));
    document.member("below_threshold", r.below_threshold);
    switch (r.shown) {
        case view::table:
            document.member("baseline", r.table.groups[r.table.baseline].label);
            document.array("groups", r.table.groups.size(), [&](std::size_t g) { return group_json(r, g); });
            break;
        case view::threads:
            document.member("straggler_fraction", r.straggler_fraction);
            document.array("threads", r.runs.size(), [&](std::size_t i) { return threads_json(r.runs[i]); });
            break;
        case view::fleet:
            document.member("fleet", fleet_json(r));
            document.array("machines", r.fleet.machines.size(),
                           [&](std::size_t i) { return machine_json(r.fleet.machines[i]); });
            break;
    }
    // Written for all views, after the view's own part; threads_json and run_json describe the
    // same runs in the same order.
    document.array("runs", r.runs.size(), [&](std::size_t i) { return run_json(r.runs[i]); });
}

}  // namespace compare
