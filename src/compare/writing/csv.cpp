#include <algorithm>
#include <cmath>
#include <string_view>

#include "compare/ground/spelling.h"
#include "compare/writing/words.h"
#include "compare/writing/writers.h"

namespace compare {
namespace {

// A text field as it may be opened in a terminal or a spreadsheet, a name that is not UTF-8
// spelt as every format spells it first. Control bytes other than
// the line breaks and tabs that quoting keeps (an escape starts a terminal's OSC and CSI
// sequences) are spelt \xHH. A field that a spreadsheet would take for a formula (= + - @
// tab or carriage return first) gets a ' in front, the common guard. Then RFC 4180: a field
// with a comma, a quote or a line break is quoted, its quotes doubled; CRLF between records.
std::string field(const std::string& raw) {
    const std::string text = name_spelling(raw);  // itself when it is UTF-8
    std::string safe;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        safe += '\'';
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\r' && c != '\t') || byte == 0x7f) {
            safe += escaped_byte(byte);
        } else {
            safe += c;
        }
    }
    if (safe.find_first_of(",\"\r\n") == std::string::npos) {
        return safe;
    }
    std::string quoted = "\"";
    for (const char c : safe) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string value_field(double value) { return has(value) ? figure_text(value) : ""; }

// The table's verdict on a figure of the run's group, the same on each of its runs, and the
// gate's state of it; empty for the baseline and in the other views.
std::string verdict_fields(const against_baseline* a) {
    if (a == nullptr) {
        return ",,,,,,,";
    }
    const std::string gate = gate_text(a->gate);
    if (a->said == verdict::none) {
        return ",,,,,,," + gate;
    }
    return value_field(a->ratio) + ',' + value_field(a->ratio_low) + ',' + value_field(a->ratio_high) + ',' +
           value_field(a->p_value) + ',' + value_field(a->p_raw) + ',' + verdict_text(a->said) + ',' +
           value_field(a->ci_level) + ',' + gate;
}

// What a row says a run measured: the figure's key, its unit and the value.
struct measured {
    std::string figure;
    std::string unit;
    double value;
};

measured figure_of(const run& r, std::size_t f) {
    return {figure_key(figure_at(f)), figure_unit(figure_at(f)), r.figure(figure_at(f))};
}

// A row's own columns of the run: who, where, what it measured and the value.
void run_fields(std::ostream& out, const run& r, const measured& m) {
    out << field(r.label) << ',' << field(r.path) << ',' << r.threads << ',' << field(r.version) << ','
        << (r.transcript ? "transcript" : "result file") << ',' << (r.complete ? "yes" : "no") << ',' << field(m.figure)
        << ',' << field(m.unit) << ',' << value_field(m.value);
}

void record(std::ostream& out, const run& r, const measured& m, const against_baseline* against = nullptr) {
    run_fields(out, r, m);
    out << ',' << verdict_fields(against) << "\r\n";
}

// The history: a row per run of each machine's figure, oldest first, each with the figure's
// change and whether the run came after it.
void history_csv(std::ostream& out, const history_view& h) {
    out << "machine,time,path,figure,unit,value,verdict,since,ratio,ratio_ci_low,ratio_ci_high,p_value,after_"
           "change,gate\r\n";
    for (const machine_history& m : h.machines) {
        for (std::size_t f = 0; f < figure_count; ++f) {
            const figure_history& one = m.figures[f];
            const change_point& c = one.change;
            const bool changed = c.changed();
            std::string change = history_verdict_text(c.said);
            change += changed ? ',' + iso_time(c.since) + ',' + value_field(c.ratio) + ',' + value_field(c.ratio_low) +
                                    ',' + value_field(c.ratio_high) + ',' + value_field(c.p_value)
                              : ",,,,,";
            for (std::size_t p = 0; p < one.points.size(); ++p) {
                const run& r = *m.runs[one.points[p]];
                out << field(m.label) << ',' << iso_time(r.time) << ',' << field(r.path) << ','
                    << figure_key(figure_at(f)) << ',' << field(figure_unit(figure_at(f))) << ','
                    << value_field(r.figure(figure_at(f))) << ',' << change << ','
                    << (changed ? (p >= c.before ? "yes" : "no") : "") << ',' << gate_text(one.gate) << "\r\n";
            }
        }
    }
}

constexpr const char* common_head =
    "label,path,threads,version,source,complete,figure,unit,value,ratio,ratio_ci_low,ratio_ci_high,p_value,"
    "p_value_raw,verdict,ratio_ci_level,gate";

// The fleet: a row per machine's run and figure as in the other views, its gate state, and
// beside it the fleet's figure (median, noise) and the machine's stand-out on it, if it
// stands out; then a row per FAILED machine, with its reason.
void fleet_csv(std::ostream& out, const view_result& r) {
    const fleet_view& fleet = r.fleet;
    out << common_head << ",fleet_median,fleet_noise_percent,standout_score,standout_difference_percent,reason\r\n";
    for (std::size_t m = 0; m < fleet.machines.size(); ++m) {
        const group& machine = fleet.machines[m];
        for (const run* one : machine.runs) {
            for (std::size_t f = 0; f < figure_count; ++f) {
                const fleet_figure& figure = fleet.figures[f];
                const auto found = std::find_if(figure.standouts.begin(), figure.standouts.end(),
                                                [&](const standout& s) { return s.label == machine.label; });
                const bool stands_out = found != figure.standouts.end();
                run_fields(out, *one, figure_of(*one, f));
                out << ",,,,,,,," << gate_text(fleet.gates[m][f]) << ',' << value_field(figure.machines.median) << ','
                    << value_field(std::expm1(figure.noise) * 100) << ','
                    << (stands_out ? value_field(found->score) : "") << ','
                    << (stands_out ? value_field(found->difference * 100) : "") << ",\r\n";
            }
        }
    }
    for (const machine_without_result& m : fleet.without_result) {
        out << field(m.label) << ",,,,FAILED" << std::string(17, ',') << field(m.reason) << "\r\n";
    }
}

}  // namespace

void write_csv(std::ostream& out, const view_result& r, const style& /*look*/) {
    if (r.chosen == view::history) {
        history_csv(out, r.history);
        return;
    }
    if (r.chosen == view::fleet) {
        fleet_csv(out, r);
        return;
    }
    out << common_head << "\r\n";
    // Each run's group in the table view, found by where the run stands in the runs.
    std::vector<const std::array<against_baseline, figure_count>*> verdicts(r.runs.size(), nullptr);
    if (r.chosen == view::table) {
        for (std::size_t g = 0; g < r.table.groups.size(); ++g) {
            for (const run* member : r.table.groups[g].runs) {
                verdicts[static_cast<std::size_t>(member - r.runs.data())] = &r.table.against[g];
            }
        }
    }
    for (std::size_t i = 0; i < r.runs.size(); ++i) {
        const run& one = r.runs[i];
        if (r.chosen != view::threads) {
            for (std::size_t f = 0; f < figure_count; ++f) {
                record(out, one, figure_of(one, f), verdicts[i] != nullptr ? &(*verdicts[i])[f] : nullptr);
            }
            continue;
        }
        for (const test t : all_tests) {
            const thread_spread& spread = one.spread(t);
            const std::string prefix = std::string("threads.") + test_key(t) + ".";
            for (const spread_statistic& s : spread_statistics()) {
                record(out, one, {prefix + s.key, s.in_rate_unit ? rate_unit(t) : "ratio", spread.*(s.member)});
            }
            record(out, one, {prefix + "overall", rate_unit(t), one.overall[index(t)]});
        }
    }
}

}  // namespace compare
