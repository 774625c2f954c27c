/*
 * Puts gate results already decided on a table, a history or a fleet into English sentences, in
 * three lists: undecided, unshown and below. Tables and histories share the template words_of,
 * whose helpers gather the figures of one group or machine as pairs of sort key and text; line_of
 * then orders, shortens and joins them into one line. A fleet takes its own path, since its
 * figures already carry machine labels, and its names keep figure order. The unshown and below
 * lists are filled only when the settings have a fail_below.
 */
#include "compare/judging/gate_words.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "compare/ground/spelling.h"

namespace compare {
namespace {

// Condenses each group's too_few_runs verdicts into one line: how many figures, and the fewest
// runs on either side. A group without such a verdict gets no line.
std::vector<std::string> undecided_lines(const table_view& table) {
    std::vector<std::string> lines;
    const std::string& base = table.groups[table.baseline].label;
    for (std::size_t g = 0; g < table.groups.size(); ++g) {
        std::size_t figures = 0;
        // SIZE_MAX lets the first min replace it and is not printed, as a group with no undecided
        // figure is skipped. The two sides' minima are kept apart and may come from different
        // figures: 2 against 5 and 4 against 3 give 2 and 3.
        std::size_t runs = SIZE_MAX;  // the fewest of the figures it could not decide
        std::size_t baseline_runs = SIZE_MAX;
        for (const against_baseline& a : table.against[g]) {
            if (a.said == verdict::too_few_runs) {
                ++figures;
                runs = std::min(runs, a.runs);
                baseline_runs = std::min(baseline_runs, a.baseline_runs);
            }
        }
        if (figures == 0) {
            continue;
        }
        const auto side = [](const std::string& label, std::size_t has) {
            // The counts are unsigned, so the comparison guards the subtraction, which would wrap
            // to a huge number for a side with runs to spare. If the test needed 4, a side with 3
            // would read "(1 more needed)" and one with 6 "(enough)".
            const std::size_t more = has < runs_the_test_needs ? runs_the_test_needs - has : 0;
            return "\"" + printable(label) + "\" has " + std::to_string(has) +
                   (more > 0 ? " (" + std::to_string(more) + " more needed)" : " (enough)");
        };
        lines.push_back("too few runs to decide " + std::to_string(figures) + (figures == 1 ? " figure" : " figures") +
                        " of \"" + printable(table.groups[g].label) + "\" against \"" + printable(base) +
                        "\": the test needs " + std::to_string(runs_the_test_needs) + " runs a side with the figure; " +
                        side(table.groups[g].label, runs) + ", " + side(base, baseline_runs));
    }
    return lines;
}

// Reads the verdict of h.change and takes a figure's number of points as its number of runs. The
// one count given is the smallest among the machine's undecided figures.
std::vector<std::string> undecided_lines(const history_view& history) {
    std::vector<std::string> lines;
    for (const machine_history& m : history.machines) {
        std::size_t figures = 0;
        std::size_t runs = SIZE_MAX;
        for (const figure_history& h : m.figures) {
            if (h.change.said == verdict::too_few_runs) {
                ++figures;
                runs = std::min(runs, h.points.size());
            }
        }
        if (figures > 0) {
            lines.push_back("too few runs to decide " + std::to_string(figures) +
                            (figures == 1 ? " figure" : " figures") + " of \"" + printable(m.label) +
                            "\": " + std::to_string(runs_for_a_change) + " runs with the figure are needed, it has " +
                            std::to_string(runs));
        }
    }
    return lines;
}

// "single file handling 0.612–1.31, overall low-speed write 0.702–1.20 and 4 more": the first
// few of a gate's unshown figures, lowest low end first.
std::string few_of(std::vector<std::pair<double, std::string>> named) {
    // Sorted before first_few shortens the list, so the lowest keys are the ones named; equal keys
    // keep figure order because the sort is stable.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(named.size());
    for (auto& one : named) {
        names.push_back(std::move(one.second));
    }
    return first_few(names);
}

// %g drops trailing zeros: 0.9 prints as 0.9, where std::to_string would give 0.900000.
std::string threshold_text(double threshold) { return printed_as("%g", threshold); }

std::string figures_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " figure" : " figures"); }

// Counts pairs of machine and figure, not machines: one label in the unshown lists of three
// figures adds 3. Gives one line, or none when those lists are all empty.
std::vector<std::string> unshown_lines(const fleet_view& fleet, const view_settings& settings) {
    std::vector<std::string> named;
    for (std::size_t f = 0; f < figure_count; ++f) {
        for (const std::string& label : fleet.figures[f].unshown) {
            named.push_back("\"" + printable(label) + "\" " + figure_name(figure_at(f)));
        }
    }
    if (named.empty()) {
        return {};
    }
    return {"not shown at or above " + threshold_text(settings.fail_below) +
            " x the fleet's median: " + figures_text(named.size()) + " of machines of unknown noise or within " +
            printed_as("%g", own_noise_reach) + " of their deviations of it (" + first_few(named) + ")"};
}

// "single file handling x0.520 (0.318–0.852)": a figure surely below, or one the group lacks.
std::string below_text(std::size_t f, double ratio, double low, double high) {
    if (!has(ratio)) {
        return figure_name(figure_at(f)) + " missing";
    }
    return figure_name(figure_at(f)) + " x" + ratio_text(ratio) + " (" + interval_text(low, high) + ")";
}

// "below 0.9 x "a": 2 figures of "b" (...)": one group's or machine's figures in one gate
// state, held against `against` ("\"a\"", "the runs before").
std::string line_of(gate_finding state, double threshold, const std::string& against, const std::string& label,
                    std::vector<std::pair<double, std::string>> named) {
    // Any state other than below gets the unshown wording, so callers must pass one of those two.
    const char* head = state == gate_finding::below ? "below " : "not shown at or above ";
    const std::string count = figures_text(named.size());  // before few_of takes them
    return head + threshold_text(threshold) + " x " + against + ": " + count + " of \"" + printable(label) + "\" (" +
           few_of(std::move(named)) + ")";
}

// A figure in a gate state, and where it sorts among its group's: the figures below by their
// ratio, with it and their interval; those unshown by their interval's low end, with it.
std::pair<double, std::string> named_in(gate_finding state, std::size_t f, double ratio, double low, double high) {
    if (state == gate_finding::below) {
        // The key 0 puts a figure with no ratio ahead of those with a positive one. A ratio of
        // 0.52 sorts at 0.52 whatever its interval, while an unshown 0.612–1.31 sorts at 0.612.
        return {has(ratio) ? ratio : 0, below_text(f, ratio, low, high)};
    }
    return {low, figure_name(figure_at(f)) + " " + interval_text(low, high)};
}

// A line per group against the baseline with figures in the gate state (below, or unshown).
std::vector<std::string> state_lines(const table_view& table, const view_settings& settings, gate_finding state) {
    std::vector<std::string> lines;
    const std::string against = "\"" + printable(table.groups[table.baseline].label) + "\"";
    for (std::size_t g = 0; g < table.groups.size(); ++g) {
        std::vector<std::pair<double, std::string>> named;
        for (std::size_t f = 0; f < figure_count; ++f) {
            const against_baseline& a = table.against[g][f];
            // A figure with too few runs is left to undecided_lines even when its gate state
            // matches, so a table never names it in both kinds of line.
            if (a.gate == state && a.said != verdict::too_few_runs) {
                named.push_back(named_in(state, f, a.ratio, a.ratio_low, a.ratio_high));
            }
        }
        if (!named.empty()) {
            lines.push_back(line_of(state, settings.fail_below, against, table.groups[g].label, std::move(named)));
        }
    }
    return lines;
}

// The same per machine of a history, of each figure's gated change (dated when below).
std::vector<std::string> state_lines(const history_view& history, const view_settings& settings, gate_finding state) {
    std::vector<std::string> lines;
    for (const machine_history& m : history.machines) {
        std::vector<std::pair<double, std::string>> named;
        for (std::size_t f = 0; f < figure_count; ++f) {
            const figure_history& h = m.figures[f];
            // Verdict, ratio, interval and date all come from the gated change, so the sentence
            // describes a single change; undecided_lines reads h.change instead.
            const change_point& c = h.gated();
            if (h.gate == state && c.said != verdict::too_few_runs) {
                named.push_back(named_in(state, f, c.ratio, c.ratio_low, c.ratio_high));
                if (state == gate_finding::below) {
                    // Must follow the push_back, as it extends the entry just added. Only the text
                    // grows; the sort key stays the ratio, so dates do not affect the order.
                    named.back().second += " since " + iso_time(c.since);
                }
            }
        }
        if (!named.empty()) {
            lines.push_back(line_of(state, settings.fail_below, "the runs before", m.label, std::move(named)));
        }
    }
    return lines;
}

// Gives up to two lines: one counting pairs of machine and figure below the threshold, one
// counting machines without a result. Either can stand alone, so a fleet with no figure below
// still gets a line when a machine failed.
std::vector<std::string> below_lines(const fleet_view& fleet, const view_settings& settings) {
    std::vector<std::string> lines;
    std::vector<std::string> named;
    for (std::size_t f = 0; f < figure_count; ++f) {
        for (const std::string& label : fleet.figures[f].below) {
            named.push_back("\"" + printable(label) + "\" " + figure_name(figure_at(f)));
        }
    }
    if (!named.empty()) {
        lines.push_back("below " + threshold_text(settings.fail_below) + " x the fleet's median: " +
                        figures_text(named.size()) + " of machines (" + first_few(named) + ")");
    }
    // A machine that failed has none of the figures the gate asks for: it does not pass.
    std::vector<std::string> failed;
    for (const machine_without_result& m : fleet.without_result) {
        failed.push_back("\"" + printable(m.label) + "\"");
    }
    if (!failed.empty()) {
        lines.push_back("no figure to hold against " + threshold_text(settings.fail_below) +
                        " x the fleet's median: " + std::to_string(failed.size()) +
                        (failed.size() == 1 ? " machine" : " machines") + " FAILED (" + first_few(failed) + ")");
    }
    return lines;
}

// The table's and the history's alike: their too few runs, and each gate state per group or
// machine.
template <typename view>
gate_words words_of(const view& v, const view_settings& settings) {
    gate_words words;
    // The view's type picks the overloads of undecided_lines and state_lines. This list is made
    // even without a threshold, since it depends on the verdicts alone.
    words.undecided = undecided_lines(v);
    if (has(settings.fail_below)) {
        words.unshown = state_lines(v, settings, gate_finding::unshown);
        words.below = state_lines(v, settings, gate_finding::below);
    }
    return words;
}

}  // namespace

gate_words gate_words_of(const table_view& table, const view_settings& settings) { return words_of(table, settings); }

gate_words gate_words_of(const history_view& history, const view_settings& settings) {
    return words_of(history, settings);
}

// The undecided list stays empty for a fleet; the wording of its unshown line covers machines of
// unknown noise.
gate_words gate_words_of(const fleet_view& fleet, const view_settings& settings) {
    gate_words words;
    if (has(settings.fail_below)) {
        words.unshown = unshown_lines(fleet, settings);
        words.below = below_lines(fleet, settings);
    }
    return words;
}

}  // namespace compare
