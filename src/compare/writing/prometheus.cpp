// The text exposition format of Prometheus, for node_exporter's textfile collector: a gauge
// per figure of each machine's newest run (and, for a machine of several runs, their
// median), in base units, and the newest run's time as a gauge of its own; or, for the
// history, each figure's latest change. No sample carries a timestamp: the collector refuses
// files that do.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string_view>

#include "compare/ground/spelling.h"
#include "compare/writing/words.h"
#include "compare/writing/writers.h"

namespace compare {
namespace {

// A label value as the format reads it back: the text, whole (two long names that share a
// prefix stay two), each backslash, quote and line break escaped once for the format, and
// whatever the format must not hold raw (it wants UTF-8; a control byte would reach a
// terminal that shows the file) as the text \xNN, as every format spells such a byte.
std::string label_value(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        const auto byte = static_cast<unsigned char>(text[i]);
        if (length > 1) {
            out.append(text, i, length);
        } else if (text[i] == '\\' || text[i] == '"') {
            out += '\\';
            out += text[i];
        } else if (text[i] == '\n') {
            out += "\\n";
        } else if (length == 0 || byte < 0x20 || byte == 0x7f) {
            out += '\\';
            out += escaped_byte(byte);
        } else {
            out += text[i];
        }
        i += length == 0 ? 1 : length;
    }
    return out;
}

// The families, one per thing a rate counts (the catalogue's `counted`), in its base unit;
// and the improvement's ratio.
struct family {
    const char* counted;  // of the catalogue; nullptr for the improvement
    const char* name;
    const char* help;
};
constexpr family families[] = {
    {"files", "dunmere_files_per_second", "Files a second through the file-handling test's life cycle."},
    {"accesses", "dunmere_accesses_per_second",
     "Single-byte accesses a second, each flushed or synced, of the low-speed tests."},
    {"bytes", "dunmere_bytes_per_second", "Bytes a second of the high-speed tests' 16 MiB read and write."},
    {nullptr, "dunmere_improvement_ratio", "The team's overall rate over the single thread's."},
};

const family& family_of(figure_id id) {
    if (id.of != kind::improvement) {
        for (const family& f : families) {
            if (f.counted != nullptr && std::string_view(f.counted) == entry_of(id.in).counted) {
                return f;
            }
        }
    }
    return families[std::size(families) - 1];
}

// From the printed unit to the family's base unit: the catalogue's divisor of the rate.
double scale_of(figure_id id) { return id.of == kind::improvement ? 1 : entry_of(id.in).rate_divisor; }

// The newest of a group's runs by their time; with no time known, the last read.
const run& newest(const group& g) {
    const run* best = g.runs.back();
    for (const run* r : g.runs) {
        if (has(r->time) && (!has(best->time) || r->time > best->time)) {
            best = r;
        }
    }
    return *best;
}

void sample(std::ostream& out, const char* name, const std::string& labels, double value) {
    if (!has(value) || !std::isfinite(value)) {
        return;  // a figure the run lacks has no sample
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    out << name << '{' << labels << "} " << text << '\n';
}

void head(std::ostream& out, const char* name, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n";
}

// The history's gauges: per machine and figure, the newest run against the runs before it,
// and the latest change called (its ratio, its interval and when it began), which alert rules
// read: a drive slower than its own history is a change whose interval lies below 1.
void write_history(std::ostream& out, const history_view& history,
                   const std::function<std::string(const std::string&)>& who_is) {
    struct gauge {
        const char* name;
        const char* help;
        double (*value)(const figure_history&);
    };
    static const gauge gauges[] = {
        {"dunmere_history_newest_ratio", "The newest run's figure over the median of the runs before it.",
         [](const figure_history& f) { return f.newest_ratio(); }},
        {"dunmere_history_change_ratio",
         "The latest change's ratio: the runs after it over the runs before (geometric means).",
         [](const figure_history& f) { return f.changes.empty() ? missing : f.changes.back().ratio; }},
        {"dunmere_history_change_ratio_low", "The low end of the latest change's interval.",
         [](const figure_history& f) { return f.changes.empty() ? missing : f.changes.back().ratio_low; }},
        {"dunmere_history_change_ratio_high", "The high end of the latest change's interval.",
         [](const figure_history& f) { return f.changes.empty() ? missing : f.changes.back().ratio_high; }},
        {"dunmere_history_change_timestamp_seconds", "When the latest change began: its first run's time (UTC).",
         [](const figure_history& f) { return f.changes.empty() ? missing : f.changes.back().since; }},
    };
    for (const gauge& g : gauges) {
        head(out, g.name, g.help);
        for (const machine_history& m : history.machines) {
            for (std::size_t i = 0; i < figure_count; ++i) {
                const figure_id id = figure_at(i);
                sample(out, g.name,
                       who_is(m.label) + ",test=\"" + test_key(id.in) + "\",scope=\"" + kind_key(id.of) + "\"",
                       g.value(m.figures[i]));
            }
        }
    }
    head(out, "dunmere_history_runs", "The runs of each machine with a time, which its history is made of.");
    for (const machine_history& m : history.machines) {
        sample(out, "dunmere_history_runs", who_is(m.label), static_cast<double>(m.runs.size()));
    }
    // What changed in the environment with each figure's latest change, by the _info
    // convention: one sample of 1 for each key, with its values before and after.
    bool any = false;
    for (const machine_history& m : history.machines) {
        for (std::size_t i = 0; i < figure_count; ++i) {
            const figure_id id = figure_at(i);
            const std::vector<change_point>& changes = m.figures[i].changes;
            for (const environment_change& c :
                 changes.empty() ? std::vector<environment_change>{} : changes.back().changed_with) {
                if (!any) {
                    head(out, "dunmere_history_change_environment_info",
                         "What changed in the environment with the latest change: its key, and the values before "
                         "and after.");
                    any = true;
                }
                sample(out, "dunmere_history_change_environment_info",
                       who_is(m.label) + ",test=\"" + test_key(id.in) + "\",scope=\"" + kind_key(id.of) + "\",key=\"" +
                           label_value(c.key) + "\",before=\"" + label_value(c.before) + "\",after=\"" +
                           label_value(c.after) + "\"",
                       1);
            }
        }
    }
}

using labeller = std::function<std::string(const std::string&)>;

void figure_samples(std::ostream& out, const std::vector<group>& groups, const labeller& who_is) {
    for (const family& one : families) {
        const family* f = &one;
        head(out, f->name, f->help);
        for (std::size_t i = 0; i < figure_count; ++i) {
            const figure_id id = figure_at(i);
            if (&family_of(id) != f) {
                continue;
            }
            for (const group& g : groups) {
                const run& last = newest(g);
                const std::string labels = who_is(g.label) + ",test=\"" + test_key(id.in) + "\",scope=\"" +
                                           kind_key(id.of) + "\",threads=\"" + std::to_string(last.threads) + "\"";
                sample(out, f->name, labels + ",statistic=\"newest\"", last.figure(id) * scale_of(id));
                if (g.runs.size() > 1) {
                    sample(out, f->name, labels + ",statistic=\"median\"", g.figure(i).median * scale_of(id));
                }
            }
        }
    }
}

// By Prometheus' _info convention: the environment as labels of a sample of 1, to join on.
void environment_samples(std::ostream& out, const std::vector<group>& groups, const labeller& who_is) {
    bool described = false;
    for (const group& g : groups) {
        if (newest(g).described.empty()) {
            continue;
        }
        if (!described) {
            head(out, "dunmere_environment_info",
                 "The environment of each machine's newest run (its environment.json), as labels.");
            described = true;
        }
        std::string labels = who_is(g.label);
        for (const environment_value& v : newest(g).described) {
            if (v.key != "schema") {
                labels += "," + std::string(v.key) + "=\"" + label_value(v.text) + "\"";
            }
        }
        sample(out, "dunmere_environment_info", labels, 1);
    }
}

// By the same convention: who served each machine's figure, where its run records say.
void served_samples(std::ostream& out, const std::vector<group>& groups, const labeller& who_is) {
    bool headed = false;
    for (const group& g : groups) {
        for (std::size_t f = 0; f < test_count * 2; ++f) {  // the single and overall figures
            const served s = served_of(g, f);
            if (s == served::unknown) {
                continue;
            }
            if (!headed) {
                head(out, "dunmere_served_by_info",
                     "Who served each figure by the runs' records: device, page cache, both or mixed.");
                headed = true;
            }
            const figure_id id = figure_at(f);
            sample(out, "dunmere_served_by_info",
                   who_is(g.label) + ",test=\"" + test_key(id.in) + "\",scope=\"" + kind_key(id.of) +
                       "\",served_by=\"" + served_words(s) + "\"",
                   1);
        }
    }
}

}  // namespace

void write_prometheus(std::ostream& out, const view_result& r, const style& look) {
    const bool fleet = r.chosen == view::fleet;
    const std::vector<group>& groups = fleet ? r.fleet.machines : r.table.groups;
    // A host's weekly runs are one machine per measured directory: the host is the machine
    // then, and each directory a label of its own, so hosts that measure alike stay apart.
    const std::string host = look.host.empty() ? std::string() : "machine=\"" + label_value(look.host) + "\",";
    const labeller who_is = [&](const std::string& label) {
        return host.empty()
                   ? std::string(r.chosen == view::table ? "label" : "machine") + "=\"" + label_value(label) + "\""
                   : host + "directory=\"" + label_value(label) + "\"";
    };
    if (r.chosen == view::history) {
        write_history(out, r.history, who_is);
        return;
    }
    figure_samples(out, groups, who_is);
    head(out, "dunmere_run_timestamp_seconds", "When the newest run began, from its result file's name (UTC).");
    for (const group& g : groups) {
        sample(out, "dunmere_run_timestamp_seconds", who_is(g.label), newest(g).time);
    }
    head(out, "dunmere_runs", "The runs read of each machine or label.");
    for (const group& g : groups) {
        sample(out, "dunmere_runs", who_is(g.label), static_cast<double>(g.runs.size()));
    }
    head(out, "dunmere_drive_mode", "1 when the newest run was of drive mode (dunmere-drives --drive), else 0.");
    for (const group& g : groups) {
        sample(out, "dunmere_drive_mode", who_is(g.label), newest(g).drive_mode ? 1 : 0);
    }
    environment_samples(out, groups, who_is);
    served_samples(out, groups, who_is);
    if (fleet) {
        head(out, "dunmere_machine_failed", "1 for a machine without a result that could be read.");
        for (const machine_without_result& m : r.fleet.without_result) {
            sample(out, "dunmere_machine_failed", who_is(m.label), 1);
        }
    }
}

}  // namespace compare
