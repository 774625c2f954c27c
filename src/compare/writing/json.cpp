#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "compare/ground/spelling.h"
#include "compare/writing/words.h"
#include "compare/writing/writers.h"

namespace compare {
namespace {

// 5: the runs' environment (environment.json): each table group's shared values, what
// changed with each history change, and the changes no change of figures came with.
// 4: the gate's finding of every figure (gate), the figures judged, undecided in every view;
// the history's changes sized by the test that found them, at the level its p-value was paid
// at, and what a search that found no change finds (smallest_change_percent); a fleet
// machine's own noise from its earlier weeks, and the machines of unknown noise.
// 3: each interval at the level Holm's step-down tested its figure at (ratio_ci_level), with
// what a test could have found; stand-outs with their runs, the fleet's min and max with
// their machines. 2: ratios of geometric means with their intervals, p-values and verdicts;
// stand-outs with their differences and the fleet's noise.
constexpr int schema_version = 6;

using json = nlohmann::json;

// The document is written as it is worked out, into a buffer that goes out in large
// writes: a fleet of a hundred thousand machines is a hundred thousand runs, and a tree
// of them would cost hundreds of megabytes. Numbers and strings go through nlohmann's own
// serializer, one small value at a time, so that they are spelt as its dump() spells them
// (the shortest text that reads back the same double; strings escaped, bytes that are not
// UTF-8 replaced rather than failing the document). The serializer is the library's
// detail, which dump() itself is built on; Debian's 3.11 has it as used here.
class json_stream {
  public:
    explicit json_stream(std::ostream& out)
        : out_(out),
          text_(nlohmann::detail::output_adapter<char, std::string>(buffer_), ' ', json::error_handler_t::replace) {
        buffer_.reserve(flush_at + 4096);
    }
    ~json_stream() { flush(); }
    json_stream(const json_stream&) = delete;
    json_stream& operator=(const json_stream&) = delete;

    // Each value in a container follows a comma unless it is the first.
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // Keys are this program's own words: plain ASCII, nothing to escape.
    json_stream& key(std::string_view name, std::string_view colon = ":") {
        separate();
        buffer_ += '"';
        buffer_ += name;
        buffer_ += '"';
        buffer_ += colon;
        keyed_ = true;
        return *this;
    }
    void value(double number) {
        separate();
        if (std::isfinite(number)) {
            text_.dump(json(number), false, false, 0);
        } else {
            buffer_ += "null";  // JSON has no NaN or infinity
        }
    }
    void value(int number) { integer(number); }
    void value(std::size_t number) { integer(number); }
    void null() {
        separate();
        buffer_ += "null";
    }
    void value(bool truth) {
        separate();
        buffer_ += truth ? "true" : "false";
    }
    // A text that is not UTF-8 (a name from the file system) is spelt as every format spells
    // it, not replaced, so that two names stay two.
    void value(const std::string& text) {
        separate();
        text_.dump(json(is_utf8(text) ? text : name_spelling(text)), false, false, 0);
    }
    void value(const char* text) { value(std::string(text)); }
    template <typename element>
    void values(const std::vector<element>& all) {
        begin_array();
        for (const element& one : all) {
            value(one);
        }
        end_array();
    }
    // The document's own layout: text now, or text that goes after the comma (if any)
    // before the next value or key.
    void layout(std::string_view text) { buffer_ += text; }
    void before_next(std::string_view text) { next_layout_ = text; }
    void flush_if_full() {
        if (buffer_.size() >= flush_at) {
            flush();
        }
    }

  private:
    static constexpr std::size_t flush_at = mebibyte;

    template <typename number_type>
    void integer(number_type number) {
        separate();
        text_.dump(json(number), false, false, 0);
    }
    void separate() {
        if (keyed_) {
            keyed_ = false;  // the value of a key follows its colon
            return;
        }
        if (!first_.empty()) {
            if (!first_.back()) {
                buffer_ += ',';
            }
            first_.back() = false;
        }
        buffer_ += next_layout_;
        next_layout_ = {};
    }
    void open(char bracket) {
        separate();
        buffer_ += bracket;
        first_.push_back(true);
    }
    void close(char bracket) {
        first_.pop_back();
        buffer_ += bracket;
    }
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

    std::ostream& out_;
    std::string buffer_;
    nlohmann::detail::serializer<json> text_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    std::string_view next_layout_;
    bool keyed_ = false;
};

void figure(json_stream& j, const char* key, double value, const std::string& unit) {
    j.key(key).begin_object();
    j.key("value").value(value);
    j.key("unit").value(unit);
    j.end_object();
}

void summary_members(json_stream& j, const summary& s, const std::string& unit) {
    j.key("unit").value(unit);
    j.key("median").value(s.median);
    j.key("min").value(s.min);
    j.key("max").value(s.max);
    j.key("n").value(s.n);
}

void run_json(json_stream& j, const run& r) {
    j.begin_object();
    j.key("path").value(r.path);
    j.key("label").value(r.label);
    j.key("version").value(r.version);
    j.key("mode").value(r.drive_mode ? "drive" : "default");
    j.key("threads").value(r.threads);
    j.key("source").value(r.transcript ? "transcript" : "result file");
    j.key("complete").value(r.complete);
    j.key("figures").begin_object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        figure(j, figure_key(figure_at(f)).c_str(), r.figure(figure_at(f)), figure_unit(figure_at(f)));
    }
    j.end_object();
    j.key("single_thread").begin_object();
    for (const test t : all_tests) {
        const time_and_rate& one = r.single[index(t)];
        j.key(test_key(t)).begin_object();
        figure(j, "spent", one.spent, "s");
        figure(j, "rate", one.rate, rate_unit(t));
        j.end_object();
    }
    j.end_object();
    j.key("flags").values(r.flags);
    j.end_object();
}

void threads_json(json_stream& j, const run& r) {
    j.begin_object();
    j.key("path").value(r.path);
    j.key("label").value(r.label);
    j.key("threads").value(r.threads);
    j.key("tests").begin_object();
    for (const test t : all_tests) {
        const thread_spread& spread = r.spread(t);
        j.key(test_key(t)).begin_object();
        j.key("threads").value(spread.count);
        if (r.latency) {  // the team's, by the run's record
            const latency_quantiles& q = (*r.latency)[test_count + index(t)];
            j.key("latency_ns").begin_object();
            j.key("p50").value(q.p50);
            j.key("p99").value(q.p99);
            j.key("p99_9").value(q.p99_9);
            j.end_object();
        } else {
            j.key("latency_ns").null();
        }
        figure(j, "overall", r.overall[index(t)], rate_unit(t));
        for (const spread_statistic& s : spread_statistics()) {
            figure(j, s.key, spread.*(s.member), s.in_rate_unit ? rate_unit(t) : "ratio");
        }
        j.key("stragglers").values(spread.stragglers);
        if (!r.thread_lines(t).empty()) {
            j.key("lines").begin_array();
            for (const thread_line& line : r.thread_lines(t)) {
                j.begin_object();
                j.key("thread").value(line.thread);
                figure(j, "spent", line.figures.spent, "s");
                figure(j, "rate", line.figures.rate, rate_unit(t));
                j.end_object();
            }
            j.end_array();
        }
        j.end_object();
    }
    j.end_object();
    j.end_object();
}

// The gate's finding of a figure: null when nothing was gated.
void gate_json(json_stream& j, gate_finding found) {
    if (found == gate_finding::not_gated) {
        j.key("gate").null();
    } else {
        j.key("gate").value(gate_text(found));
    }
}

// The environment its runs share, as environment.json gives it: {} when they have none alike.
void environment_json(json_stream& j, const environment& values) {
    j.key("environment").begin_object();
    for (const environment_value& v : values) {
        j.key(v.key);
        if (v.is_string) {
            j.value(v.text);
        } else if (v.text == "true" || v.text == "false") {
            j.value(v.text == "true");
        } else if (v.text.find_first_not_of("0123456789") == std::string::npos && v.text.size() < 20) {
            j.value(static_cast<std::size_t>(std::strtoull(v.text.c_str(), nullptr, 10)));  // bytes, counts
        } else {
            j.value(std::strtod(v.text.c_str(), nullptr));
        }
    }
    j.end_object();
}

// What changed in the runs' environment: [{"key", "before", "after"}], as the files give them.
void environment_changes_json(json_stream& j, const char* name, const std::vector<environment_change>& changes) {
    j.key(name).begin_array();
    for (const environment_change& c : changes) {
        j.begin_object();
        j.key("key").value(c.key);
        j.key("before").value(c.before);
        j.key("after").value(c.after);
        j.end_object();
    }
    j.end_array();
}

// A word of this program's, or null where there is none to say.
void text_or_null(json_stream& j, const char* key, const std::string& text) {
    if (text.empty()) {
        j.key(key).null();
    } else {
        j.key(key).value(text);
    }
}

// A group's latencies of a figure, by its runs' records (null without them): the medians of
// their p50, p99 and p99.9, and with --latency its p99 against the baseline's.
void latency_json(json_stream& j, const table_view& t, std::size_t g, std::size_t f) {
    const latency_quantiles q = latency_medians(t.groups[g], f);
    if (!has(q.p50) && !has(q.p99) && !has(q.p99_9)) {
        j.key("latency_ns").null();
        return;
    }
    j.key("latency_ns").begin_object();
    j.key("p50").value(q.p50);
    j.key("p99").value(q.p99);
    j.key("p99_9").value(q.p99_9);
    if (!t.latency_against.empty() && g != t.baseline) {
        const against_baseline& a = t.latency_against[g][f];
        j.key("p99_ratio").value(1 / a.ratio);
        j.key("p99_ratio_ci").begin_array();
        j.value(1 / a.ratio_high);
        j.value(1 / a.ratio_low);
        j.end_array();
        j.key("p99_p_value").value(a.p_value);
        text_or_null(j, "p99_verdict", a.said == verdict::none ? "" : verdict_text(a.said));
    }
    j.end_object();
}

void group_json(json_stream& j, const view_result& r, std::size_t g, const std::vector<std::string>& answers) {
    const table_view& t = r.table;
    j.begin_object();
    j.key("label").value(t.groups[g].label);
    if (g != t.baseline) {
        j.key("answer").value(answers[g < t.baseline ? g : g - 1]);
    }
    j.key("runs").value(t.groups[g].runs.size());
    j.key("baseline").value(g == t.baseline);
    environment_json(j, shared_environment(t.groups[g]));
    j.key("complete").value(t.groups[g].complete);
    j.key("figures").begin_object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        const against_baseline& a = t.against[g][f];
        j.key(figure_key(figure_at(f))).begin_object();
        summary_members(j, t.groups[g].figure(f), figure_unit(figure_at(f)));
        j.key("ratio").value(a.ratio);
        j.key("change_percent").value((a.ratio - 1) * 100);
        j.key("beyond_noise").value(a.beyond_noise);
        j.key("below_threshold").value(a.gate == gate_finding::below);
        latency_json(j, t, g, f);
        // Who served it, by the group's run records: null without one.
        text_or_null(j, "served_by", served_words(t.served_by[g][f]));
        if (g != t.baseline) {
            gate_json(j, a.gate);
            j.key("ratio_ci").begin_array();
            j.value(a.ratio_low);
            j.value(a.ratio_high);
            j.end_array();
            j.key("ratio_ci_level").value(a.ci_level);
            j.key("smallest_change_percent").value(a.smallest_change * 100);  // found 8 times in 10
            if (a.runs_for_ten_percent > 0) {
                j.key("runs_a_side_for_10_percent").value(a.runs_for_ten_percent);
            } else {
                j.key("runs_a_side_for_10_percent").null();
            }
            j.key("p_value").value(a.p_value);
            j.key("p_value_raw").value(a.p_raw);
            if (a.said == verdict::none) {
                j.key("verdict").null();
            } else {
                j.key("verdict").value(verdict_text(a.said));
            }
            if (a.said == verdict::too_few_runs) {
                j.key("runs_needed").value(runs_the_test_needs);  // a side
            } else {
                j.key("runs_needed").null();
            }
        }
        j.end_object();
    }
    j.end_object();
    j.end_object();
}

void machine_json(json_stream& j, const group& m) {
    j.begin_object();
    j.key("label").value(m.label);
    j.key("runs").value(m.runs.size());
    j.key("complete").value(m.complete);
    environment_json(j, shared_environment(m));
    j.key("figures").begin_object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        j.key(figure_key(figure_at(f))).begin_object();
        summary_members(j, m.figure(f), figure_unit(figure_at(f)));
        j.end_object();
    }
    j.end_object();
    j.end_object();
}

void change_json(json_stream& j, const change_point& c, bool gated_below) {
    j.begin_object();
    j.key("verdict").value(verdict_text(c.said));
    j.key("since").value(iso_time(c.since));
    j.key("ratio").value(c.ratio);
    j.key("ratio_ci").begin_array();
    j.value(c.ratio_low);
    j.value(c.ratio_high);
    j.end_array();
    j.key("ratio_ci_level").value(c.ci_level);
    j.key("p_value").value(c.p_value);
    j.key("p_value_raw").value(c.p_raw);
    j.key("runs_before").value(c.before);
    j.key("runs_after").value(c.after);
    j.key("splits").value(c.splits);
    j.key("below_threshold").value(gated_below);
    environment_changes_json(j, "changed_with", c.changed_with);
    j.end_object();
}

// A machine's history: every figure's series, its newest run against the runs before it,
// and its change, null when there is none.
void history_json(json_stream& j, const machine_history& m) {
    j.begin_object();
    j.key("label").value(m.label);
    j.key("runs").value(m.runs.size());
    j.key("runs_without_time").value(m.without_time);
    j.key("environment_changes_without_figures").begin_array();
    for (const environment_note& note : m.unexplained) {
        j.begin_object();
        j.key("since").value(iso_time(note.since));
        environment_changes_json(j, "changes", note.changes);
        j.end_object();
    }
    j.end_array();
    j.key("figures").begin_object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        const figure_history& one = m.figures[f];
        const change_point& c = one.change;
        j.key(figure_key(figure_at(f))).begin_object();
        j.key("unit").value(figure_unit(figure_at(f)));
        j.key("series").begin_array();
        for (const std::size_t i : one.points) {
            j.begin_object();
            j.key("time").value(iso_time(m.runs[i]->time));
            j.key("value").value(m.runs[i]->figure(figure_at(f)));
            j.key("path").value(m.runs[i]->path);
            j.end_object();
        }
        j.end_array();
        j.key("newest").value(one.newest);
        j.key("before_median").value(one.rest_median);
        j.key("newest_ratio").value(one.newest_ratio());
        j.key("verdict").value(history_verdict_text(c.said));
        // What the search could have found where it looked hardest, when it found nothing.
        j.key("smallest_change_percent").value(c.said == verdict::within_noise ? c.smallest_change * 100 : missing);
        gate_json(j, one.gate);
        j.key("runs_needed").value(runs_for_a_change);
        j.key("p_value").value(c.p_value);  // of the largest difference, whether or not it is a change
        j.key("p_value_raw").value(c.p_raw);
        if (c.changed()) {
            change_json(j.key("change"), c, one.gated_below(c));
        } else {
            j.key("change").null();
        }
        j.key("changes").begin_array();
        for (const change_point& each : one.changes) {
            change_json(j, each, one.gated_below(each));
        }
        j.end_array();
        j.end_object();
    }
    j.end_object();
    j.end_object();
}

// The machines without a result that could be read, each with why.
void without_result_json(json_stream& j, const std::vector<machine_without_result>& machines) {
    j.begin_array();
    for (const machine_without_result& m : machines) {
        j.begin_object();
        j.key("label").value(m.label);
        j.key("reason").value(m.reason);
        j.end_object();
    }
    j.end_array();
}

void standout_json(json_stream& j, const standout& s) {
    j.begin_object();
    j.key("label").value(s.label);
    j.key("value").value(s.value);
    j.key("score").value(s.score);
    j.key("difference_percent").value(s.difference * 100);
    j.key("runs").value(s.runs);
    j.key("own_noise_percent").value(s.own_noise * 100);
    if (s.peers.empty()) {
        j.key("peers").null();
    } else {
        j.key("peers").value(s.peers);
    }
    j.end_object();
}

void fleet_figure_json(json_stream& j, const fleet_figure& over_machines, std::size_t f) {
    j.key(figure_key(figure_at(f))).begin_object();
    summary_members(j, over_machines.machines, figure_unit(figure_at(f)));
    j.key("min_machine").value(over_machines.lowest);
    j.key("max_machine").value(over_machines.highest);
    j.key("standouts").begin_array();
    for (const standout& s : over_machines.standouts) {
        standout_json(j, s);
    }
    j.end_array();
    j.key("standouts_called").value(over_machines.standouts_called);
    j.key("noise_percent").value(std::expm1(over_machines.noise) * 100);  // null: none measured
    j.key("floor_percent").value(std::expm1(over_machines.floor) * 100);
    j.key("noise_machines").value(over_machines.noise_machines);
    j.key("below_threshold").values(over_machines.below);
    j.key("unshown").values(over_machines.unshown);
    text_or_null(j, "served_by", served_words(over_machines.served_by));
    j.end_object();
}

// The machines among their peers: by the key's value, each group's medians.
void peers_json(json_stream& j, const fleet_view& fleet) {
    j.key("peers").begin_object();
    if (fleet.peers_key.empty()) {
        j.key("key").null();
    } else {
        j.key("key").value(fleet.peers_key);
    }
    j.key("groups").begin_array();
    for (const peer_group& p : fleet.peers) {
        j.begin_object();
        if (p.value.empty()) {
            j.key("value").null();
        } else {
            j.key("value").value(p.value);
        }
        j.key("machines").value(p.machines);
        j.key("standouts_called").value(p.called);
        j.key("medians").begin_object();
        for (std::size_t f = 0; f < figure_count; ++f) {
            j.key(figure_key(figure_at(f))).value(p.medians[f]);
        }
        j.end_object();
        j.end_object();
    }
    j.end_array();
    j.end_object();
}

// The fleet's figures; its machines are written one by one after them.
void fleet_json(json_stream& j, const view_result& r) {
    const fleet_view& fleet = r.fleet;
    j.begin_object();
    j.key("figures").begin_object();
    for (std::size_t f = 0; f < figure_count; ++f) {
        fleet_figure_json(j, fleet.figures[f], f);
    }
    j.end_object();
    without_result_json(j.key("without_result"), fleet.without_result);
    // Never called: no figure of theirs has two runs of one week, in the newest or the earlier.
    j.key("unknown_noise").values(fleet.unknown_noise);
    j.key("earlier_collections_read").value(earlier_collections_read);
    j.key("standout_score").value(r.settings.standout_score);
    peers_json(j, fleet);
    j.end_object();
}

// The top level: each member on a line of its own, each run, group or machine on one line.
class document {
  public:
    explicit document(json_stream& j) : j_(j) { j_.begin_object(); }
    ~document() {
        j_.layout("\n");
        j_.end_object();
        j_.layout("\n");
    }
    document(const document&) = delete;
    document& operator=(const document&) = delete;

    json_stream& member(const char* name) {
        j_.before_next("\n  ");
        return j_.key(name, ": ");
    }
    template <typename each>
    void array(const char* name, std::size_t count, each element) {
        member(name).begin_array();
        for (std::size_t i = 0; i < count; ++i) {
            j_.before_next("\n    ");
            element(i);
            j_.flush_if_full();
        }
        if (count > 0) {
            j_.layout("\n  ");
        }
        j_.end_array();
    }

  private:
    json_stream& j_;
};

}  // namespace

void write_json(std::ostream& out, const view_result& r, const style& /*look*/) {
    json_stream j(out);
    document top(j);
    top.member("schema").value(schema_version);
    top.member("tool").value("dunmere-compare");
    top.member("view").value(name_of(r.chosen).key);
    top.member("mode").value(modes_key(r.modes));
    top.member("fail_below").value(r.settings.fail_below);
    top.member("below_threshold").value(r.below_threshold);
    top.member("undecided").value(r.undecided);
    {
        std::vector<std::string> judged;
        for (std::size_t f = 0; f < figure_count; ++f) {
            if (r.settings.judged[f]) {
                judged.push_back(figure_key(figure_at(f)));
            }
        }
        top.member("figures_judged").values(judged);
    }
    switch (r.chosen) {
        case view::table:
            top.member("test").value("Welch's t-test on the logarithms, Holm-corrected");
            top.member("alpha").value(r.settings.alpha);
            top.member("min_change").value(r.settings.min_change);
            top.member("comparisons").value(r.table.comparisons);
            top.member("baseline").value(r.table.groups[r.table.baseline].label);
            top.array("groups", r.table.groups.size(),
                      [&, answers = answer_lines(r.table)](std::size_t g) { group_json(j, r, g, answers); });
            break;
        case view::threads:
            top.member("straggler_fraction").value(r.settings.straggler_fraction);
            top.array("threads", r.runs.size(), [&](std::size_t i) { threads_json(j, r.runs[i]); });
            break;
        case view::fleet:
            top.member("machines_for_standouts").value(machines_for_standouts);
            fleet_json(top.member("fleet"), r);
            top.array("machines", r.fleet.machines.size(),
                      [&](std::size_t i) { machine_json(j, r.fleet.machines[i]); });
            break;
        case view::history:
            top.member("test").value(
                "the largest pooled t over every split of a figure's runs in time order and every stretch of 3 or"
                " more that returns, Student's p-value times the partitions tried (weighted), Holm-corrected, then"
                " within each side at alpha / comparisons; each change's size and interval by the same t, at the"
                " level its p-value was paid at");
            top.member("alpha").value(r.settings.alpha);
            top.member("min_change").value(r.settings.min_change);
            top.member("comparisons").value(r.history.comparisons);
            top.member("runs_each_side").value(runs_each_side);
            top.member("runs_in_a_stretch").value(runs_in_a_stretch);
            top.member("runs_needed").value(runs_for_a_change);
            top.array("machines", r.history.machines.size(),
                      [&](std::size_t i) { history_json(j, r.history.machines[i]); });
            without_result_json(top.member("without_result"), r.history.without_result);
            break;
    }
    top.array("runs", r.runs.size(), [&](std::size_t i) { run_json(j, r.runs[i]); });
}

}  // namespace compare
