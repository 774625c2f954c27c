/*
 * Turns judged comparisons, fleets and histories into the short sentences and marks that the
 * output formats print. The functions keep no state and write to no stream: each reads its
 * arguments and returns text, so they can be called in any order. The longest path is the answer
 * per group, where one pass over a group's figures gathers counts, names and bounds, and a second
 * step words them. A history's changes are worded in a similar way, with the environment changes
 * beside them appended. Values that may be absent are mostly tested with has() first, and an
 * absent one shortens the sentence or leaves a plain mark.
 */
#include "compare/writing/words.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <utility>

#include "compare/ground/spelling.h"

namespace compare {

std::string noise_text(const fleet_figure& figure) {
    if (!has(figure.noise)) {
        return "-";
    }
    // The noise is held on a logarithmic scale, so expm1 gives the ratio less one: 0.05 becomes
    // 0.0513 and prints as "5.1 %".
    return printed_as("%.1f %%", std::expm1(figure.noise) * 100);
}

std::string standout_rule(double threshold) {
    // A stream prints the threshold without trailing zeros: 3.5 stays "3.5", where std::to_string
    // would give "3.500000".
    std::ostringstream rule;
    rule << machines_for_standouts << " machines or more, one stands out past a modified z of " << threshold << " and "
         << own_noise_reach << " of its own run-to-run deviations (or the fleet's), in every newest run;"
         << " \"(one run)\": the run may stand out, not the machine";
    return rule.str();
}

std::string verdict_rule(double alpha, double min_change, std::size_t comparisons) {
    char text[200];
    // With no comparison there is no Holm family to describe, so the sentence gives the number of
    // runs the test needs instead.
    if (comparisons == 0) {
        std::snprintf(text, sizeof text, "nothing tested: Welch's t-test needs %zu runs a side", runs_the_test_needs);
    } else {
        std::snprintf(text, sizeof text,
                      "Welch's t on logarithms, Holm over %zu figure%s at alpha %g, changes from %g %%", comparisons,
                      comparisons == 1 ? "" : "s", alpha, min_change * 100);
    }
    return text;
}

std::string interval_heading(const table_view& table) {
    // The bounds start crossed, so the first level found replaces both. Two levels of 0.997 give
    // "99.7 % CI"; 0.95 beside 0.997 leaves them apart and gives "CI", and so does a table without
    // a level, where 1 and 0 stay as they are.
    double lowest = 1;
    double highest = 0;
    for (const auto& row : table.against) {
        for (const against_baseline& a : row) {
            if (has(a.ci_level)) {
                lowest = std::min(lowest, a.ci_level);
                highest = std::max(highest, a.ci_level);
            }
        }
    }
    return lowest == highest ? printed_as("%.3g %% CI", lowest * 100) : "CI";
}

namespace {

// "8 %" or "8 % to 45 %"; "3" or "3 to 70".
std::string span_of(double low, double high, const char* format) {
    const std::string from = printed_as(format, low);
    const std::string to = printed_as(format, high);
    // The printed texts are compared, not the numbers, so two ends that round alike come out as
    // one value and not as "8 to 8".
    return from == to ? from : from + " to " + to;
}

// The smallest drop a set of runs finds, as a per cent: tenths where they hardly move ("0 %"
// would say they find anything), and bounded as the intervals are, since a drop of 99.97 %
// printed as "100 %" would say they find none.
std::string found_text(double drop) {
    const double percent = drop * 100;
    if (percent > 99.9) {
        return "more than 99.9 %";
    }
    // The switch comes at 9.95 because one decimal would round up to "10.0" from there: 9.94
    // prints as "9.9 %", 9.96 as "10 %".
    return printed_as(percent < 9.95 ? "%.1f %%" : "%.0f %%", percent);
}

// What a group's figures come to against the baseline: how many of each verdict, the changes
// by name, the span of what the figures within noise could have found, and the one nearest to
// a call.
struct group_tally {
    // Indexed by the number behind the verdict, so this array and the next need an entry for every
    // value of that enumeration; adding a verdict means enlarging both.
    std::size_t counts[5] = {0, 0, 0, 0, 0};  // by verdict
    std::string changes[5];
    // Infinite until a figure within noise brings a smallest change; answer_lines tests this bound
    // with isfinite before it prints any of the four.
    double found_low = std::numeric_limits<double>::infinity();
    double found_high = -std::numeric_limits<double>::infinity();
    double runs_low = std::numeric_limits<double>::infinity();
    double runs_high = -std::numeric_limits<double>::infinity();
    // The figure within noise nearest to a call, by its adjusted p: the span of what the
    // runs find is the quietest and the noisiest figure's, and says nothing of this one.
    std::size_t nearest = figure_count;
};

group_tally tally_of(const table_view& table, std::size_t g) {
    group_tally t;
    for (std::size_t f = 0; f < figure_count; ++f) {
        const against_baseline& a = table.against[g][f];
        const auto said = static_cast<std::size_t>(a.said);
        ++t.counts[said];
        if (a.said == verdict::slower || a.said == verdict::faster) {
            t.changes[said] +=
                (t.changes[said].empty() ? "" : ", ") + figure_name(figure_at(f)) + " x" + ratio_text(a.ratio);
        } else if (a.said == verdict::within_noise && has(a.smallest_change)) {
            // The four bounds move together, so a finite found_low also means that the run counts
            // are set.
            t.found_low = std::min(t.found_low, a.smallest_change);
            t.found_high = std::max(t.found_high, a.smallest_change);
            t.runs_low = std::min(t.runs_low, static_cast<double>(a.runs_for_ten_percent));
            t.runs_high = std::max(t.runs_high, static_cast<double>(a.runs_for_ten_percent));
        }
        // Holm's adjustment often lifts many to 1: Welch's own p then tells them apart.
        if (a.said == verdict::within_noise && has(a.p_value) &&
            (t.nearest == figure_count ||
             std::make_pair(a.p_value, a.p_raw) <
                 std::make_pair(table.against[g][t.nearest].p_value, table.against[g][t.nearest].p_raw))) {
            // The pair compares the adjusted p first and Welch's own p on a tie: (1, 0.04) is
            // nearer than (1, 0.30), but (0.2, 0.15) beats both. On a full tie the earlier figure
            // stays, since the comparison is strict.
            t.nearest = f;
        }
    }
    return t;
}

}  // namespace

std::vector<std::string> answer_lines(const table_view& table) {
    std::vector<std::string> lines;
    // Counted once, since the judged flags belong to the table and hold for each of its groups.
    const auto not_judged = static_cast<std::size_t>(std::count(table.judged.begin(), table.judged.end(), false));
    for (std::size_t g = 0; g < table.groups.size(); ++g) {
        // The baseline is not compared with itself, so the lines returned are one fewer than the
        // groups and their positions don't match the group indices.
        if (g == table.baseline) {
            continue;
        }
        const group_tally t = tally_of(table, g);
        std::string line = "\"" + printable(table.groups[g].label) + "\" against \"" +
                           printable(table.groups[table.baseline].label) + "\":";
        // A space follows the colon until something has been written, then a comma; the counts
        // after the loop carry on with the same separator.
        const char* separator = " ";
        // This list fixes the order in the sentence, whatever the enumeration's own order. The
        // verdict none is absent because its count is split below into missing and not judged.
        for (const verdict v : {verdict::slower, verdict::faster, verdict::within_noise, verdict::too_few_runs}) {
            const auto k = static_cast<std::size_t>(v);
            if (t.counts[k] == 0) {
                continue;
            }
            line += separator + std::to_string(t.counts[k]) + " " + verdict_text(v);
            separator = ", ";
            // tally_of fills these names only for slower and faster, so the branches after this
            // one serve the other verdicts.
            if (!t.changes[k].empty()) {
                line += " (" + t.changes[k] + ")";
            } else if (v == verdict::within_noise && std::isfinite(t.found_low)) {
                std::string found = found_text(t.found_low);
                // Each end goes through found_text by itself, as the two may need different
                // precision: 0.08 and 0.45 read "8.0 % to 45 %". Ends that print alike are given
                // once.
                if (const std::string high = found_text(t.found_high); high != found) {
                    found += " to ";
                    found += high;
                }
                line += " (these runs find changes of " + found + " " +
                        printed_as("%g times in 10", power_for_found * 10) + "; " +
                        printed_as("%g %%", planned_change * 100) + " needs " +
                        span_of(t.runs_low, t.runs_high, "%.0f") + " runs a side)";
            } else if (v == verdict::too_few_runs) {
                line += " (the test needs " + std::to_string(runs_the_test_needs) + " runs a side)";
            }
            // Kept apart from the span above because it rests on a p value, not on a smallest
            // change, so either can appear without the other.
            if (v == verdict::within_noise && t.nearest != figure_count) {
                const against_baseline& a = table.against[g][t.nearest];
                line += "; nearest: " + std::string(figure_name(figure_at(t.nearest))) + " x" + ratio_text(a.ratio) +
                        ", p " + p_text(a.p_value);
                if (has(a.smallest_change)) {
                    line += ", its runs find " + found_text(a.smallest_change);
                }
            }
        }
        // Of the figures without a verdict, those --figures left out are not missing.
        const std::size_t missing_figures = t.counts[static_cast<std::size_t>(verdict::none)] - not_judged;
        if (missing_figures > 0) {
            line += separator + std::to_string(missing_figures) + " missing";
            separator = ", ";
        }
        if (not_judged > 0) {
            line += separator + std::to_string(not_judged) + " not judged";
        }
        lines.push_back(line);
    }
    return lines;
}

std::string history_rule(double alpha, double min_change, std::size_t comparisons) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "changes by Student's t over every split and stretch, Holm over %zu figure%s at alpha %g, from"
                  " %g %%; %zu runs needed",
                  comparisons, comparisons == 1 ? "" : "s", alpha, min_change * 100, runs_for_a_change);
    return text;
}

std::string change_words(const figure_history& h) {
    const change_point& c = h.change;
    // Comes before the test for an empty list, which would otherwise word this verdict without its
    // two counts.
    if (c.said == verdict::too_few_runs) {
        return "too few runs (" + std::to_string(h.points.size()) + ", " + std::to_string(runs_for_a_change) +
               " needed)";
    }
    if (h.changes.empty()) {
        std::string words = history_verdict_text(c.said);
        if (c.said == verdict::within_noise && has(c.smallest_change)) {
            words += "; its runs find " + found_text(c.smallest_change);
        }
        return words;
    }
    std::string words;
    // Nothing is sorted here: the time order that readers expect must already be in h.changes.
    // Semicolons part the changes, since commas are used inside each one.
    for (const change_point& one : h.changes) {
        words += (words.empty() ? "" : "; ") + std::string(verdict_text(one.said)) + " since " + iso_time(one.since) +
                 ": " + ratio_text(one.ratio) + " (" + interval_text(one.ratio_low, one.ratio_high) + "), p " +
                 p_text(one.p_value);
        if (!one.changed_with.empty()) {
            words += ", then: " + environment_words(one.changed_with);
        }
    }
    return words;
}

std::string environment_difference(const table_view& table) {
    std::vector<environment> shared;
    // Filled in the order of table.groups, so shared[g] belongs to groups[g]; each group is worked
    // out once and then read for all four keys.
    shared.reserve(table.groups.size());
    for (const group& g : table.groups) {
        shared.push_back(shared_environment(g));
    }
    std::string line;
    for (const char* key : {"filesystem", "kernel", "device_model", "mount_options"}) {
        std::string values;
        std::string first;
        bool differ = false;
        for (std::size_t g = 0; g < table.groups.size(); ++g) {
            const environment_value* v = value_of(shared[g], key);
            if (v == nullptr) {
                continue;  // none, or not alike within the group
            }
            // Comparing with the first value alone is enough, since values that are not all alike
            // include one that differs from it: ext4, ext4, xfs is settled at the third. The whole
            // text is compared, not the form printable makes for the line.
            differ = differ || (!first.empty() && v->text != first);
            first = first.empty() ? v->text : first;
            // Gathered before it is known whether the groups differ, because the line must also
            // name the earlier groups; it is dropped when they agree.
            values += std::string(values.empty() ? "" : ", ") + "\"" + printable(table.groups[g].label) + "\" " +
                      printable(v->text, 80);
        }
        if (differ) {
            line += (line.empty() ? "" : "; ") + std::string(key) + ": " + values;
        }
    }
    return line.empty() ? line : "The groups differ in " + line;
}

std::string environment_words(const std::vector<environment_change>& changes) {
    std::string words;
    for (const environment_change& c : changes) {
        words += (words.empty() ? "" : ", ") + c.key + " " + printable(c.before, 80) + " → " + printable(c.after, 80);
    }
    return words;
}

std::string history_span(const machine_history& m) {
    std::string span = std::to_string(m.runs.size()) + (m.runs.size() == 1 ? " run" : " runs");
    // front() and back() need at least one run, and they give the true span only while the runs
    // are held in time order.
    if (!m.runs.empty()) {
        span += ", " + iso_time(m.runs.front()->time) + " to " + iso_time(m.runs.back()->time);
    }
    if (m.without_time > 0) {
        span += "; " + std::to_string(m.without_time) + " without a time in UTC, left out";
    }
    return span;
}

const char* gate_text(gate_finding found) {
    // There is no default case, so a compiler that checks switches over enumerations can report a
    // value added later.
    switch (found) {
        case gate_finding::below:
            return "below";
        case gate_finding::not_below:
            return "not below";
        case gate_finding::unshown:
            return "unshown";
        case gate_finding::not_gated:
            break;
    }
    return "";
}

std::string table_words(const against_baseline& a) {
    const bool is_below = a.gate == gate_finding::below;
    // Without a ratio there is no verdict to word, but a gate's finding must still show. Only
    // below is marked; not_below and unshown leave the text as it is.
    if (!has(a.ratio)) {
        return is_below ? "missing BELOW" : "";
    }
    return std::string(verdict_text(a.said)) + (is_below ? " BELOW" : "");
}

// Gives only the parameters of the colour sequence, so the caller adds the escape around them. It
// must test for a null pointer first, unlike with gate_text, which returns an empty string.
const char* tone_colour(tone t) {
    switch (t) {
        case tone::worse:
            return "31";
        case tone::better:
            return "32";
        case tone::below:
            return "1;31";
        case tone::same:
            break;
    }
    return nullptr;
}

std::string served_mark(served s) {
    // The leading space lets the mark be appended straight to a name. The legend below repeats
    // these words, so the two must change together.
    return s == served::page_cache ? " (cache)" : s == served::mixed ? " (mixed)" : "";
}

std::vector<std::string> served_legend(const std::array<served, figure_count>& figures) {
    // Looks through all the figures passed in, so a caller that shows only some rows must pass
    // values that match the marks on show.
    const auto any = [&](served s) { return std::find(figures.begin(), figures.end(), s) != figures.end(); };
    std::vector<std::string> lines;
    if (any(served::page_cache)) {
        lines.emplace_back(
            "(cache): the run records say the page cache served this figure, not the drive: it measures memory and "
            "system calls.");
    }
    if (any(served::mixed)) {
        lines.emplace_back(
            "(mixed): the page cache served this figure in some runs and the drive in others (their records): the "
            "runs are pooled here, and a change may be one of the two.");
    }
    return lines;
}

std::string modes_line(run_modes modes) {
    // Default mode alone gives an empty string, which callers can take as no line to print.
    switch (modes) {
        case run_modes::drive_only:
            return "drive mode (dunmere-drives --drive): every write reached the drive, every read started outside "
                   "the page cache";
        case run_modes::mixed:
            return "modes differ: runs of drive mode and of the default mode, compared all the same (--allow-mismatch)";
        case run_modes::default_only:
            break;
    }
    return "";
}

}  // namespace compare
