#include "compare/writing/words.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "compare/ground/spelling.h"

namespace compare {

std::string noise_text(const fleet_figure& figure) {
    if (!has(figure.noise)) {
        return "-";
    }
    return printed_as("%.1f %%", std::expm1(figure.noise) * 100);
}

std::string standout_rule(double threshold, const char* minus) {
    std::ostringstream rule;
    rule << machines_for_standouts
         << " machines or more, one stands out when the modified z-score of its logarithm, |x " << minus
         << " median| / (1.4826 MAD) with the scale never below a floor, the machines' run-to-run noise or"
            " --min-change, is above "
         << threshold
         << ", and each of its runs is beyond twice the floor; one run cannot show a machine's"
            " noise, so a machine of one run is marked: the run may stand out, not the machine";
    return rule.str();
}

std::string verdict_rule(double alpha, double min_change, std::size_t comparisons) {
    char tested[96];
    if (comparisons == 0) {
        std::snprintf(tested, sizeof tested, "the figures tested (none here: the test needs %zu runs a side)",
                      runs_the_test_needs);
    } else {
        std::snprintf(tested, sizeof tested, "the %zu figure%s tested", comparisons, comparisons == 1 ? "" : "s");
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "a figure is slower or faster when Welch's t-test on the logarithms finds it at alpha %g, Holm-"
                  "corrected over %s, and it changed by %g %% or more; otherwise within noise",
                  alpha, tested, min_change * 100);
    return text;
}

std::string history_rule(double alpha, double min_change, std::size_t comparisons, std::size_t permutations,
                         std::size_t runs_needed) {
    char text[800];
    std::snprintf(text, sizeof text,
                  "a figure changed when its runs, in time order, split into %zu or more before and %zu or more after"
                  " whose logarithms differ the most for their noise (the largest pooled t over every split), and"
                  " so large a difference at any split comes at alpha %g in up to %zu shufflings of its runs, Holm-"
                  "corrected over the %zu figure%s searched, and the change is %g %% or more; the size and its"
                  " interval are Welch's at that split; otherwise no change. With fewer than %zu runs no order of"
                  " them is rare enough to be called: too few runs",
                  runs_each_side, runs_each_side, alpha, permutations, comparisons, comparisons == 1 ? "" : "s",
                  min_change * 100, runs_needed);
    return text;
}

std::string change_words(const change_point& c, std::size_t runs, std::size_t runs_needed) {
    if (c.said == verdict::too_few_runs) {
        return "too few runs (" + std::to_string(runs) + ", " + std::to_string(runs_needed) + " needed)";
    }
    if (!c.changed()) {
        return history_verdict_text(c.said);
    }
    return std::string(verdict_text(c.said)) + " since " + iso_time(c.since) + ": " + ratio_text(c.ratio) + " (" +
           interval_text(c.ratio_low, c.ratio_high) + "), p " + p_text(c.p_value);
}

std::string history_span(const machine_history& m) {
    std::string span = std::to_string(m.runs.size()) + (m.runs.size() == 1 ? " run" : " runs");
    if (!m.runs.empty()) {
        span += ", " + iso_time(m.runs.front()->time) + " to " + iso_time(m.runs.back()->time);
    }
    if (m.without_time > 0) {
        span += "; " + std::to_string(m.without_time) + " without a time in UTC, left out";
    }
    return span;
}

std::vector<std::string> undecided_lines(const table_view& table) {
    std::vector<std::string> lines;
    const std::string& base = table.groups[table.baseline].label;
    for (std::size_t g = 0; g < table.groups.size(); ++g) {
        std::size_t figures = 0;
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
                            "\": " + std::to_string(history.runs_needed) + " runs with the figure are needed, it has " +
                            std::to_string(runs));
        }
    }
    return lines;
}

}  // namespace compare
