// One page, self-contained: inline style and inline SVG, no script and nothing fetched, so
// it reads the same from a mail attachment with scripts off.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>

#include "compare/ground/spelling.h"
#include "compare/writing/words.h"
#include "compare/writing/writers.h"

namespace compare {
namespace {

// Turns one view_result into a complete HTML page, streamed from top to bottom. write_html puts
// out the head and style sheet, hands over to the section of the chosen view and ends with the
// flags. A section walks its groups, runs or machines figure by figure, calling helpers that
// either stream markup or return it as a string for the caller to stream. They share no state but
// the stream, so the order of calls is the order on the page, and an element one helper leaves
// open must be closed by its caller. Labels, paths, reasons and flags pass through escaped, and
// colours are class names that the style sheet has to match.
constexpr double bar_width = 240;

// The program's own words (rules, figure names): only what HTML itself gives meaning to
// is escaped, and nothing is cut short.
std::string own_text(const std::string& text) {
    // A single pass over the input, so the & of an entity just added is not escaped again. Calling
    // this on its own result would: "<" becomes "&lt;" and then "&amp;lt;". A single quote passes
    // unchanged, so text put in an attribute needs double quotes around it.
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A name or text from an input: shown as every output shows it (control and non-ASCII bytes
// spelt out, cut at 200 characters), then escaped.
std::string escaped(const std::string& text) { return own_text(printable(text, 200)); }

// A list of the given class, its lines written by `spelt`; nothing when there are none.
void list(std::ostream& out, const char* of, const std::vector<std::string>& lines,
          std::string (*spelt)(const std::string&)) {
    // Returning before the opening tag keeps an empty <ul> off the page. The class name `of` is
    // written as it stands, so it must be a plain word from the code and not text from an input.
    if (lines.empty()) {
        return;
    }
    out << "<ul class=\"" << of << "\">\n";
    for (const std::string& line : lines) {
        out << "<li>" << spelt(line) << "</li>\n";
    }
    out << "</ul>\n";
}

// The class a tone is drawn in: the page's style sheet colours each.
const char* tone_class(tone t) {
    // The result goes straight into class attributes, and the style sheet in write_html has rules
    // for these words on bars, intervals and marks. A new tone needs a case here and rules there;
    // without the case it is drawn as "same".
    switch (t) {
        case tone::worse:
            return "worse";
        case tone::better:
            return "better";
        case tone::below:
            return "below";
        case tone::same:
            break;
    }
    return "same";
}

// One bar, its length the value's share of the largest in its chart. An interval of the
// ratio, when there is one, is drawn across the bar's end: from low ÷ ratio to high ÷
// ratio of its length, so that its width is the uncertainty of the group's figure. An
// interval that reaches past the chart's edge ends there in an arrow, not in the tick that
// would say it ends there.
struct ratio_interval {
    // The defaults are missing, so a caller with no comparison leaves the argument out and bar
    // draws no interval.
    double ratio = missing;
    double low = missing;
    double high = missing;
};
// The interval is scaled by the ratio because the bar stands for the group's own figure. Value 50
// of largest 100 gives a length of 120; with ratio 0.8 and interval 0.6 to 1.0, the line runs from
// 120 × 0.6 / 0.8 = 90 to 120 × 1.0 / 0.8 = 150. The class in `tone` is written unescaped.
std::string bar(double value, double largest, const char* tone, const ratio_interval& across = {}) {
    const auto [ratio, low, high] = across;
    double length = 0;
    // A missing or infinite value, or a chart whose largest is 0, leaves the length at 0: the svg
    // is still written with an empty bar, so the cell keeps its size. The test of `largest` also
    // keeps the division below from being by zero.
    if (has(value) && std::isfinite(value) && largest > 0 && std::isfinite(largest)) {
        length = std::clamp(value / largest, 0.0, 1.0) * bar_width;
    }
    char text[512];
    // `used` is where the next piece is appended. snprintf reports the length it wanted to write,
    // which is the length written as long as the text fits the buffer, so longer markup or class
    // names need a larger buffer.
    int used = std::snprintf(text, sizeof text,
                             "<svg class=\"chart\" width=\"%.0f\" height=\"14\" role=\"img\"><rect class=\"bar %s\" "
                             "x=\"0\" y=\"1\" width=\"%.1f\" height=\"12\"/>",
                             bar_width, tone, length);
    // An infinite high end is let through, since it can be drawn as an arrow, but an infinite low
    // end is not. Without a ratio above 0 or a bar of some length there is nothing to scale the
    // interval by.
    if (has(ratio) && has(low) && has(high) && ratio > 0 && std::isfinite(low) && low >= 0 && length > 0) {
        const double from = std::clamp(length * low / ratio, 0.0, bar_width);
        // With a length of 120 and a ratio of 0.8, a high end of 1.8 would land at 270, past the
        // 240 of the chart, so the line stops at 240 and the arrow is drawn from 234 to 240.
        const bool cut = !std::isfinite(high) || length * high / ratio > bar_width;
        const double to = cut ? bar_width : std::max(length * high / ratio, from);
        // The path is left open here, after the line and the tick at its low end. The next step
        // either closes it and adds a filled triangle as a path of its own, because the interval's
        // class has no fill, or adds the tick at the high end and closes it.
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                              "<path class=\"interval\" d=\"M%.1f 7H%.1fM%.1f 3V11", from, to, from);
        used +=
            cut ? std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                                "\"/><path class=\"interval-cut\" d=\"M%.1f 3L%.1f 7L%.1f 11Z\"/>", to - 6, to, to - 6)
                : std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "M%.1f 3V11\"/>", to);
    }
    std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "</svg>");
    return text;
}

double largest_of(const std::vector<double>& values) {
    // Starting from 0 means that a list with no finite positive value gives 0, which bar takes as
    // a chart without bars. Missing and infinite values are skipped so that one of them cannot
    // flatten or blank every other bar.
    double largest = 0;
    for (const double v : values) {
        if (has(v) && std::isfinite(v)) {
            largest = std::max(largest, v);
        }
    }
    return largest;
}

// The longest bar of a figure's chart: the largest of the groups' medians.
double largest_median(const std::vector<group>& groups, std::size_t f) {
    // A group without the figure adds a missing median, which largest_of passes over.
    std::vector<double> medians;
    medians.reserve(groups.size());
    for (const group& g : groups) {
        medians.push_back(g.figure(f).median);
    }
    return largest_of(medians);
}

// A figure the page cache served (or served in some runs), as the text's mark says it: a
// badge beside its name, its meaning in its title.
std::string served_badge(served s) {
    // An empty legend means that there is nothing to tell about this state, and the badge is left
    // out altogether.
    const std::vector<std::string> meaning = served_legend({s});
    if (meaning.empty()) {
        return "";
    }
    // The result is finished markup with a leading space, meant to follow the figure's name, so
    // callers stream it as it is; escaping it again would show the tags as text.
    return " <span class=\"served\" style=\"background:#f0d8a0;border-radius:3px;padding:0 4px;font-weight:normal\" "
           "title=\"" +
           escaped(meaning.front()) + "\">" + (s == served::mixed ? "page cache in some runs" : "page cache") +
           "</span>";
}

// One group's row of a figure: its runs, the comparison with the baseline, and the bar.
// The bars of a figure's chart are the groups' geometric means, the longest the largest of them.
void table_row(std::ostream& out, const table_view& t, std::size_t f, std::size_t g, const std::vector<double>& means) {
    // `means` is indexed like t.groups and has to hold every group's mean for this figure, not
    // just this row's, because the longest bar is found from it. That gives all rows of a figure
    // the same scale.
    const double mean = means[g];
    const double largest = largest_of(means);
    const group& one = t.groups[g];
    const summary& s = one.figure(f);
    const against_baseline& a = t.against[g][f];
    std::string said = "baseline";
    const char* tone = "base";
    // The baseline is not judged against itself: it keeps its fixed word and the grey "base" bar.
    // For another group an empty wording becomes "-", so that the cell is not blank.
    if (g != t.baseline) {
        said = table_words(a);
        if (said.empty()) {
            said = "-";
        }
        tone = tone_class(tone_of(a.said, a.gate));
    }
    out << "<tr class=\"row\">";
    // The figure's cell is written with the first group and spans the rows of all groups. The
    // caller must therefore write every group of a figure, in order from 0, before it starts the
    // next figure, or the columns shift.
    if (g == 0) {
        out << "<th rowspan=\"" << t.groups.size() << "\">" << escaped(figure_name(figure_at(f))) << " ("
            << escaped(figure_unit(figure_at(f))) << ")" << served_badge(t.figure_served[f]) << "</th>";
    }
    // Ratio, interval and p-value are tested one by one, since a group can have a ratio without an
    // interval. The test of ratio_low stands for both ends of the interval.
    out << "<td>" << escaped(one.label) << (one.complete ? "" : " (incomplete)") << "</td><td>" << s.n << "</td><td>"
        << own_text(figure_text(s.median)) << "</td><td>" << own_text(figure_text(s.min)) << " – "
        << own_text(figure_text(s.max)) << "</td><td>" << own_text(figure_text(mean)) << "</td><td>"
        << (has(a.ratio) ? own_text(ratio_text(a.ratio)) : "-") << "</td><td>"
        << (has(a.ratio_low) ? own_text(interval_text(a.ratio_low, a.ratio_high)) : "-") << "</td><td>"
        << (has(a.p_value) ? own_text(p_text(a.p_value)) : "-") << "</td><td>" << own_text(said) << "</td><td>"
        << bar(mean, largest, tone, {a.ratio, a.ratio_low, a.ratio_high}) << "</td></tr>\n";
}

// Pixel layout shared by the axis, the grid and the marks. The svg is 10 wider than forest_left +
// forest_width, which leaves room for an arrow's tip of 6 past the right edge.
constexpr double forest_left = 230;  // the figures' names left of it
constexpr double forest_width = 360;
constexpr double forest_row = 18;
constexpr double forest_top = 16;

// A logarithmic axis centred on 1, so that halving and doubling lie equally far from the middle.
// The grid and all marks of a plot must use the same axis object to line up.
struct forest_axis {
    // Kept at 1 or more by axis_for, which also keeps the division in x_of from being by zero.
    double reach = 1;  // log2 of the axis's end
    // With reach 1, a ratio of 0.5 falls at 230, 1 at 410 and 2 at 590. Ratios beyond the ends, an
    // infinite one included, are pinned to the edge, so callers that need to know whether
    // something lies outside must test the ratio itself.
    double x_of(double ratio) const {
        const double at = std::clamp(std::log2(ratio), -reach, reach);
        return forest_left + (at + reach) / (2 * reach) * forest_width;
    }
};

// The ratios alone set the reach, not the ends of their intervals; one very wide interval would
// otherwise squeeze all the dots together. Such an interval runs off the axis and gets an arrow.
forest_axis axis_for(const std::array<against_baseline, figure_count>& row) {
    forest_axis axis;
    for (const against_baseline& a : row) {
        if (has(a.ratio) && a.ratio > 0 && std::isfinite(a.ratio)) {
            // Rounded up to a whole power of 2: a ratio of 5 has log2 of about 2.32, so the axis
            // reaches 3, from 1/8 to 8. The 1e-9 keeps a ratio of 4 at reach 2 even if its
            // logarithm comes out a hair above 2.
            axis.reach = std::max(axis.reach, std::ceil(std::fabs(std::log2(a.ratio)) - 1e-9));
        }
    }
    // Ratios past 16, or below 1/16, are still drawn, at the edge, by the clamp in x_of.
    axis.reach = std::min(axis.reach, 4.0);
    return axis;
}

// Opens the svg and leaves it open for the names and marks; forest_plot closes it. The band, grid
// and line at 1 come first because SVG paints later elements over earlier ones.
void forest_grid(std::ostream& out, const forest_axis& axis, double height, double min_change) {
    char text[512];
    // The band's two ends are placed separately because 1 - min_change and 1 + min_change are not
    // equally far from 1 on a logarithmic axis. At 0.01 and reach 1 they lie about 2.6 on either
    // side, a band some 5.2 wide.
    std::snprintf(text, sizeof text,
                  "<svg class=\"forest\" width=\"%.0f\" height=\"%.0f\" role=\"img\" data-reach=\"%g\">"
                  "<rect class=\"band\" x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\"/>",
                  forest_left + forest_width + 10, height, axis.reach, axis.x_of(1 - min_change), forest_top,
                  axis.x_of(1 + min_change) - axis.x_of(1 - min_change), height - forest_top);
    out << text;
    // Counting in a double is exact here because the reach is a whole number from 1 to 4, so the
    // last tick is not lost to rounding.
    for (double p = -axis.reach; p <= axis.reach; ++p) {
        const double ratio = std::exp2(p);
        // The label is built by shifting: p = -2 gives "1/4" and p = 3 gives "8". The temporary
        // strings behind c_str() live until the end of this statement, which is long enough for
        // snprintf but not for keeping the pointer.
        std::snprintf(text, sizeof text,
                      "<path class=\"grid\" d=\"M%.1f %.0fV%.0f\"/><text class=\"tick\" x=\"%.1f\" y=\"11\" "
                      "text-anchor=\"middle\">%s</text>",
                      axis.x_of(ratio), forest_top, height, axis.x_of(ratio),
                      p < 0 ? ("1/" + std::to_string(1 << -static_cast<int>(p))).c_str()
                            : std::to_string(1 << static_cast<int>(p)).c_str());
        out << text;
    }
    std::snprintf(text, sizeof text, "<path class=\"unity\" d=\"M%.1f %.0fV%.0f\"/>", axis.x_of(1), forest_top, height);
    out << text;
}

// One figure's interval and ratio; past the axis an interval ends in an arrow at the edge, not
// an end tick that would say it ends there.
void forest_mark(std::ostream& out, const forest_axis& axis, const against_baseline& a, std::size_t f) {
    // The middle of the figure's row: 25 for the first, 43 for the second. forest_plot works out
    // the same y for the name, so the two formulas must change together.
    const double y = forest_top + forest_row * (static_cast<double>(f) + 0.5);
    const char* tone = tone_class(tone_of(a.said, a.gate));
    char text[512];
    // A figure without a tested interval gets its dot alone. The low end must be above 0 to have a
    // finite logarithm.
    if (has(a.ratio_low) && has(a.ratio_high) && a.ratio_low > 0) {
        const double from = axis.x_of(a.ratio_low);
        const double to = axis.x_of(a.ratio_high);
        std::snprintf(text, sizeof text, "<path class=\"ci %s\" data-figure=\"%zu\" d=\"M%.1f %.1fH%.1f\"/>", tone, f,
                      from, y, to);
        out << text;
        // Tested on the ratios, because `from` and `to` have already been pinned to the axis and
        // no longer tell whether the interval goes on.
        const bool left_out = std::log2(a.ratio_low) < -axis.reach;
        const bool right_out = !std::isfinite(a.ratio_high) || std::log2(a.ratio_high) > axis.reach;
        // Both ends share one piece of code; the third item is the direction in which an arrow
        // points. Its tip lies 6 outside the edge, at 224 on the left, just clear of the names,
        // which end at 222.
        for (const auto& [out_of_axis, edge, toward] :
             {std::tuple{left_out, from, -1.0}, std::tuple{right_out, to, 1.0}}) {
            if (out_of_axis) {
                std::snprintf(text, sizeof text, "<path class=\"arrow %s\" d=\"M%.1f %.1fL%.1f %.1fL%.1f %.1fZ\"/>",
                              tone, edge + toward * 6, y, edge, y - 4, edge, y + 4);
            } else {
                std::snprintf(text, sizeof text, "<path class=\"end %s\" d=\"M%.1f %.1fV%.1f\"/>", tone, edge, y - 4,
                              y + 4);
            }
            out << text;
        }
    }
    // Drawn last so that the dot lies over its interval. data-ratio keeps the ratio itself, even
    // where the dot is pinned to the edge.
    std::snprintf(text, sizeof text,
                  "<circle class=\"mark %s\" data-figure=\"%zu\" data-ratio=\"%.6g\" cx=\"%.1f\" cy=\"%.1f\" "
                  "r=\"4\"/>",
                  tone, f, a.ratio, axis.x_of(a.ratio), y);
    out << text;
}

// The forest plot of one group against the baseline: each figure's ratio and interval on one
// logarithmic axis, a line at 1 and the band of --min-change around it shaded, so that
// "within noise", "slower" and what an interval could hide are seen at once. The axis spans
// the powers of 2 around 1 that hold every ratio, from ½–2 to 1/16–16.
void forest_plot(std::ostream& out, const table_view& t, std::size_t g, double min_change) {
    const forest_axis axis = axis_for(t.against[g]);
    // The height is the top margin, one row per figure and 4 below, so it follows figure_count by
    // itself.
    forest_grid(out, axis, forest_top + forest_row * static_cast<double>(figure_count) + 4, min_change);
    for (std::size_t f = 0; f < figure_count; ++f) {
        const against_baseline& a = t.against[g][f];
        const double y = forest_top + forest_row * (static_cast<double>(f) + 0.5);
        out << "<text class=\"name\" x=\"" << forest_left - 8 << "\" y=\"" << y + 4 << "\" text-anchor=\"end\">"
            << own_text(figure_name(figure_at(f))) << "</text>";
        // The same test as in axis_for, so every dot drawn also had its say in the axis. A figure
        // that fails it keeps its name and an empty row, which leaves the rows of different
        // groups' plots comparable.
        if (has(a.ratio) && a.ratio > 0 && std::isfinite(a.ratio)) {
            forest_mark(out, axis, a, f);
        }
    }
    out << "</svg>\n";
}

void table_section(std::ostream& out, const view_result& r) {
    const table_view& t = r.table;
    out << "<h2>Runs against the baseline \"" << escaped(t.groups[t.baseline].label) << "\"</h2>\n"
        << "<p>" << own_text(verdict_rule(r.settings.alpha, r.settings.min_change, t.comparisons))
        << ". A bar is the group's geometric mean, of which the ratio is a ratio; the line across its end is"
           " the ratio's interval, at the level Holm's step tested the figure at.</p>\n";
    // One plot for each group but the baseline, so a table with a single group has none and goes
    // straight to the figures.
    for (std::size_t g = 0; g < t.groups.size(); ++g) {
        if (g == t.baseline) {
            continue;
        }
        out << "<p class=\"forest\"><b>\"" << escaped(t.groups[g].label) << "\" against \""
            << escaped(t.groups[t.baseline].label)
            << "\"</b>: each figure's ratio (the dot) and its interval on one logarithmic axis; the line is 1, the"
               " shaded band --min-change around it, an arrow an interval that goes on past the axis.</p>\n";
        forest_plot(out, t, g, r.settings.min_change);
    }
    out << "<table class=\"figures\">\n<tr><th>figure</th><th>group</th><th>runs</th><th>median</th><th>range</th>"
           "<th>geometric mean</th><th>ratio</th><th>"
        << own_text(interval_heading(t)) << "</th><th>p</th><th>verdict</th><th>chart</th></tr>\n";
    // Figures outside, groups inside: table_row's spanning cell depends on this order. The means
    // are worked out once per figure and handed to each of its rows.
    for (std::size_t f = 0; f < figure_count; ++f) {
        std::vector<double> means;
        means.reserve(t.groups.size());
        for (const group& g : t.groups) {
            means.push_back(geometric_mean(g, f));
        }
        for (std::size_t g = 0; g < t.groups.size(); ++g) {
            table_row(out, t, f, g, means);
        }
    }
    out << "</table>\n";
    // The answers are this program's own words; the undecided lines name labels from inputs.
    list(out, "answers", answer_lines(t), own_text);
    // Unlike the answers, these lines go through escaped, which also cuts each at 200 characters.
    list(out, "undecided", r.gate.undecided, escaped);
}

void threads_section(std::ostream& out, const view_result& r) {
    out << "<h2>Threads</h2>\n<p>\"team\" is all the team's work divided by the slowest thread's time; the"
           " printed overall is the sum of the threads' rates. Stragglers are below "
        << r.settings.straggler_fraction << " × the median.</p>\n";
    for (const run& one : r.runs) {
        out << "<h3>" << escaped(one.label) << " — " << one.threads << " threads"
            << (one.complete ? "" : ", incomplete")
            << "</h3>\n<table class=\"threads\">\n<tr><th>test</th><th>thread</th><th>rate</th><th>chart</th></tr>\n";
        for (const test t : all_tests) {
            const std::vector<thread_line>& lines = one.thread_lines(t);
            const thread_spread& spread = one.spread(t);
            // Each test has its own scale: its fastest thread gets the full bar, so bars can be
            // compared within a test but not from one test to another.
            std::vector<double> rates;
            rates.reserve(lines.size());
            for (const thread_line& line : lines) {
                rates.push_back(line.figures.rate);
            }
            const double largest = largest_of(rates);
            // Sorted in a copy, because the run is const and its lines may stand in another order
            // than the threads' numbers.
            std::vector<thread_line> ordered = lines;
            std::sort(ordered.begin(), ordered.end(),
                      [](const thread_line& a, const thread_line& b) { return a.thread < b.thread; });
            // A test without thread lines writes no row at all, and so no heading or totals
            // either, since those sit in the first row's cell.
            for (std::size_t i = 0; i < ordered.size(); ++i) {
                const thread_line& line = ordered[i];
                // The stragglers are looked up by thread number, not by position, so the sorting
                // above does not disturb the match.
                const bool straggler = std::find(spread.stragglers.begin(), spread.stragglers.end(), line.thread) !=
                                       spread.stragglers.end();
                out << "<tr class=\"row\">";
                if (i == 0) {
                    out << "<th rowspan=\"" << ordered.size() << "\">" << test_name(t) << " (" << rate_unit(t)
                        << ")<br>slowest " << own_text(figure_text(spread.slowest)) << ", median "
                        << own_text(figure_text(spread.median)) << ", fastest " << own_text(figure_text(spread.fastest))
                        << "<br>max/min " << own_text(figure_text(spread.max_over_min)) << ", team "
                        << own_text(figure_text(spread.team)) << ", overall "
                        << own_text(figure_text(one.overall[index(t)])) << "</th>";
                }
                out << "<td>" << line.thread << (straggler ? " (straggler)" : "") << "</td><td>"
                    << own_text(figure_text(line.figures.rate)) << "</td><td>"
                    << bar(line.figures.rate, largest, straggler ? "worse" : "same") << "</td></tr>\n";
            }
        }
        out << "</table>\n";
    }
}

// The machines without a result, each FAILED with why.
void failed_list(std::ostream& out, const std::vector<machine_without_result>& machines) {
    // Shared by the fleet and history sections; with no such machine it leaves no empty list
    // behind.
    if (!machines.empty()) {
        out << "<ul class=\"failed\">\n";
        for (const machine_without_result& m : machines) {
            out << "<li>" << escaped(m.label) << ": FAILED: " << escaped(m.reason) << "</li>\n";
        }
        out << "</ul>\n";
    }
}

void fleet_section(std::ostream& out, const view_result& r) {
    const fleet_view& fleet = r.fleet;
    out << "<h2>Fleet: " << fleet.machines.size() << " machines with a result, " << fleet.without_result.size()
        << " without</h2>\n<p>Among " << own_text(standout_rule(r.settings.standout_score)) << ".</p>\n";
    failed_list(out, fleet.without_result);
    out << "<table class=\"fleet\">\n<tr><th>figure</th><th>machine</th><th>median</th><th>chart</th></tr>\n";
    for (std::size_t f = 0; f < figure_count; ++f) {
        const fleet_figure& figure = fleet.figures[f];
        // One scale per figure over all machines, so the bars of a figure can be compared down the
        // whole fleet.
        const double largest = largest_median(fleet.machines, f);
        for (std::size_t i = 0; i < fleet.machines.size(); ++i) {
            const group& m = fleet.machines[i];
            // A stand-out carries its machine's label and no index, so it is matched by label.
            // That works because group_runs makes one group per label.
            const auto found = std::find_if(figure.standouts.begin(), figure.standouts.end(),
                                            [&](const standout& s) { return s.label == m.label; });
            const bool stands_out = found != figure.standouts.end();
            out << "<tr class=\"row\">";
            // The fleet's own figures go into this one cell beside all the machines. As in
            // table_row, the rows must follow each other from the first machine to the last.
            if (i == 0) {
                out << "<th rowspan=\"" << fleet.machines.size() << "\">" << escaped(figure_name(figure_at(f))) << " ("
                    << escaped(figure_unit(figure_at(f))) << ")" << served_badge(figure.served_by) << "<br>median "
                    << own_text(figure_text(figure.machines.median)) << ", min "
                    << own_text(figure_text(figure.machines.min)) << ", max "
                    << own_text(figure_text(figure.machines.max)) << "<br>noise " << own_text(noise_text(figure))
                    << (figure.standouts_called ? "" : ", too few machines") << "</th>";
            }
            std::string note;
            // The sign of the difference tells the side: 0.123 below the fleet's median reads
            // "-12.3 %". The note holds fixed words and numbers without any markup character, so
            // it is streamed without escaping.
            if (stands_out) {
                char score[64];
                std::snprintf(score, sizeof score, " (stands out: z %.1f, %+.1f %%%s)", found->score,
                              found->difference * 100, found->runs == 1 ? "; one run: it may be the run" : "");
                note = score;
            }
            out << "<td>" << escaped(m.label) << note << "</td><td>" << own_text(figure_text(m.figure(f).median))
                << "</td><td>" << bar(m.figure(f).median, largest, stands_out ? "worse" : "same") << "</td></tr>\n";
        }
    }
    out << "</table>\n";
}

// A figure's runs over time as a line chart: a point per run, and where it changed a dashed
// line between the last run before and the first after, with each stretch's geometric mean.
class history_chart {
  public:
    // Needs at least one point, since it reads the first and the last; history_section checks this
    // before building a chart. The points are indexes into m.runs in time order, so the front is
    // the earliest run and the back the newest.
    history_chart(const machine_history& m, const figure_history& h, std::size_t f) : m_(m), h_(h), f_(f) {
        for (const std::size_t i : h.points) {
            const double v = m.runs[i]->figure(figure_at(f));
            low_ = std::min(low_, v);
            high_ = std::max(high_, v);
        }
        // Values from 100 to 200 get a margin of 8 and a range of 92 to 208. When all values are
        // equal the margin is 5 % of the value, and the 1e-300 keeps it above zero even for a
        // value of 0, because y divides by the range.
        const double margin = high_ > low_ ? (high_ - low_) * 0.08 : std::fabs(high_) * 0.05 + 1e-300;
        // Saved before the margin is added, so that the axis labels show values that were measured
        // and not the padded ends.
        lowest_ = low_;
        highest_ = high_;
        low_ -= margin;
        high_ += margin;
        first_ = m.runs[h.points.front()]->time;
        last_ = m.runs[h.points.back()]->time;
    }

    void draw(std::ostream& out) const {
        char text[640];
        // The two value labels stand at the heights of the lowest and highest points, 4 lower to
        // centre the text on them. The dates are the first ten characters of the ISO time, which
        // leaves the time of day to each point's title.
        std::snprintf(text, sizeof text,
                      "<svg class=\"history\" width=\"%.0f\" height=\"%.0f\" role=\"img\"><title>%s over time</title>"
                      "<path class=\"axis\" d=\"M%.0f %.0fV%.0fH%.0f\"/>"
                      "<text class=\"tick\" x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%s</text>"
                      "<text class=\"tick\" x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%s</text>"
                      "<text class=\"tick\" x=\"%.0f\" y=\"%.0f\">%s</text>"
                      "<text class=\"tick\" x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%s</text>",
                      width, height, own_text(figure_name(figure_at(f_))).c_str(), left, top, top + plot_height,
                      left + plot_width, left - 4, y(highest_) + 4, own_text(figure_text(highest_)).c_str(), left - 4,
                      y(lowest_) + 4, own_text(figure_text(lowest_)).c_str(), left, height - 4,
                      iso_time(first_).substr(0, 10).c_str(), left + plot_width, height - 4,
                      iso_time(last_).substr(0, 10).c_str());
        out << text;
        out << "<polyline class=\"series\" points=\"";
        for (std::size_t p = 0; p < h_.points.size(); ++p) {
            std::snprintf(text, sizeof text, "%s%.1f,%.1f", p == 0 ? "" : " ", x(p), y(value(p)));
            out << text;
        }
        out << "\"/>";
        // A dashed line at each change, and each stretch between them at its geometric mean.
        std::vector<std::size_t> bounds{0};
        // `bounds` collects where each stretch begins, plus the end: changes at 4 and 7 among 10
        // points give 0, 4, 7, 10. This needs the changes in rising order, each with a run before
        // it, since c.at - 1 is read.
        for (const change_point& c : h_.changes) {
            const double at = (x(c.at - 1) + x(c.at)) / 2;
            // The path and its title stay open here because the words on the environment can have
            // any length; they go straight to the stream and not through the fixed buffer.
            std::snprintf(text, sizeof text, "<path class=\"change\" d=\"M%.1f %.0fV%.0f\"><title>", at, top,
                          top + plot_height);
            // What the change is, and what changed in the environment with it, on its mark.
            out << text << verdict_text(c.said) << " since " << iso_time(c.since)
                << (c.changed_with.empty() ? "" : ", then: " + own_text(environment_words(c.changed_with)))
                << "</title></path>";
            bounds.push_back(c.at);
        }
        bounds.push_back(h_.points.size());
        // Without a change there is no level line at all. Otherwise the first stretch starts at
        // the first run and the last ends at the newest, while inner ends use the same midpoint as
        // the dashed lines, so that the levels meet them.
        for (std::size_t b = 0; !h_.changes.empty() && b + 1 < bounds.size(); ++b) {
            const double from = b == 0 ? x(0) : (x(bounds[b] - 1) + x(bounds[b])) / 2;
            const double to =
                b + 2 == bounds.size() ? x(h_.points.size() - 1) : (x(bounds[b + 1] - 1) + x(bounds[b + 1])) / 2;
            std::snprintf(text, sizeof text, "<path class=\"level\" d=\"M%.1f %.1fH%.1f\"/>", from,
                          y(mean_of(bounds[b], bounds[b + 1])), to);
            out << text;
        }
        // A run after a change takes its colour from the latest change before it.
        for (std::size_t p = 0; p < h_.points.size(); ++p) {
            const char* tone = "point";
            // There is no break: later changes overwrite earlier ones. With slower at 4 and faster
            // at 7, point 2 stays plain, point 5 is "after worse" and point 8 "after better". The
            // class words must match the selectors write_html adds for this view.
            for (const change_point& c : h_.changes) {
                if (p >= c.at) {
                    tone = c.said == verdict::slower ? "point after worse" : "point after better";
                }
            }
            std::snprintf(text, sizeof text, "<circle class=\"%s\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"><title>", tone, x(p),
                          y(value(p)));
            out << text << iso_time(m_.runs[h_.points[p]]->time) << " " << own_text(figure_text(value(p)))
                << "</title></circle>";
        }
        out << "</svg>";
    }

  private:
    // These leave a plot of 348 by 68: the 64 on the left hold the value labels and the 22 below
    // hold the dates.
    static constexpr double width = 420;
    static constexpr double height = 96;
    static constexpr double left = 64;
    static constexpr double top = 6;
    static constexpr double plot_width = width - left - 8;
    static constexpr double plot_height = height - top - 22;

    double value(std::size_t p) const { return m_.runs[h_.points[p]]->figure(figure_at(f_)); }
    // Runs placed by their times; runs of a single time, evenly.
    double x(std::size_t p) const {
        // A share from 0 to 1 of the plot's width. Three runs of one single time fall at 64, 238
        // and 412, and a lone run sits in the middle at 238; the first test also avoids dividing
        // by a time span of zero.
        const double share = last_ > first_         ? (m_.runs[h_.points[p]]->time - first_) / (last_ - first_)
                             : h_.points.size() > 1 ? static_cast<double>(p) / static_cast<double>(h_.points.size() - 1)
                                                    : 0.5;
        return left + share * plot_width;
    }
    // SVG's y grows downwards, so the top of the range maps to the top of the plot. With a range
    // of 92 to 208, a value of 200 lands near 10.7 and 100 near 69.3.
    double y(double v) const { return top + (high_ - v) / (high_ - low_) * plot_height; }
    // The geometric mean over [from, to), which must not be empty, of values above 0. Summing
    // logarithms keeps a long product from overflowing: 100 and 400 give 200.
    double mean_of(std::size_t from, std::size_t to) const {
        double logs = 0;
        for (std::size_t p = from; p < to; ++p) {
            logs += std::log(value(p));
        }
        return std::exp(logs / static_cast<double>(to - from));
    }

    // Held by reference and not copied, so the machine and its figure history must outlive the
    // chart. history_section draws from a temporary in a single statement, well within that.
    const machine_history& m_;
    const figure_history& h_;
    std::size_t f_;
    // The two start at opposite infinities so that the first value replaces both.
    double low_ = std::numeric_limits<double>::infinity();  // the chart's range: the figure's, and a margin
    double high_ = -std::numeric_limits<double>::infinity();
    double lowest_ = 0;  // the figure's own, labelled
    double highest_ = 0;
    double first_ = 0;
    double last_ = 0;
};

void history_section(std::ostream& out, const view_result& r) {
    const history_view& h = r.history;
    out << "<h2>History</h2>\n<p>Runs in time order (UTC); "
        << own_text(history_rule(r.settings.alpha, r.settings.min_change, h.comparisons))
        << ". Where a figure changed, a dashed line stands between the last run before and the first after, and"
           " a line at each side's geometric mean.</p>\n";
    failed_list(out, h.without_result);
    for (const machine_history& m : h.machines) {
        out << "<h3>" << escaped(m.label) << "</h3>\n<p>" << history_span(m)
            << "</p>\n<table class=\"figures\">\n<tr><th>figure</th><th>newest</th><th>÷ before</th><th>change</th>"
               "<th>chart</th></tr>\n";
        for (std::size_t f = 0; f < figure_count; ++f) {
            const figure_history& one = m.figures[f];
            std::string said = change_words(one);
            // The gate's finding is added to the words and not put in their place, because a
            // figure can be below the threshold whatever its change is said to be.
            if (one.gate == gate_finding::below) {
                said += " BELOW";
            }
            const double newest_ratio = one.newest_ratio();
            out << "<tr class=\"history-row\"><th class=\"name\">" << own_text(figure_name(figure_at(f))) << " ("
                << own_text(figure_unit(figure_at(f))) << ")</th><td>" << own_text(figure_text(one.newest))
                << "</td><td>" << (has(newest_ratio) ? own_text(ratio_text(newest_ratio)) : "-")
                << "</td><td class=\"said\">" << own_text(said) << "</td><td>";
            // A figure without points keeps its row and an empty chart cell; the chart's
            // constructor could not take it.
            if (!one.points.empty()) {
                history_chart(m, one, f).draw(out);
            }
            out << "</td></tr>\n";
        }
        out << "</table>\n";
    }
}

void flags_section(std::ostream& out, const std::vector<run>& runs) {
    // The heading and the list are opened at the first flag met, so runs without flags leave no
    // trace. The same variable decides whether there is a list to close.
    bool any = false;
    for (const run& one : runs) {
        for (const std::string& flag : one.flags) {
            if (!any) {
                out << "<h2>Flagged</h2>\n<ul class=\"flags\">\n";
                any = true;
            }
            out << "<li>" << escaped(one.label) << " (" << escaped(one.path) << "): " << escaped(flag) << "</li>\n";
        }
    }
    if (any) {
        out << "</ul>\n";
    }
}

}  // namespace

void write_html(std::ostream& out, const view_result& r, const style& /*look*/) {
    // The link between the classes written above and their colours. Each tone has rules for three
    // kinds of shape: bars are filled, intervals and end ticks are stroked, dots and arrows are
    // filled. A tone added in one place and not in the others falls back to the plain blue.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<title>dunmere-compare</title>\n<style>\n"
           "body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }\n"
           "table { border-collapse: collapse; margin-bottom: 1.5em; }\n"
           "th, td { border: 1px solid #ccc; padding: 2px 8px; text-align: left; vertical-align: top; }\n"
           "td { white-space: nowrap; }\n"
           "td:nth-child(n+3) { font-variant-numeric: tabular-nums; }\n"
           ".bar { fill: #4a7ab5; } .bar.base { fill: #777; } .bar.same { fill: #4a7ab5; }\n"
           ".bar.better { fill: #3a9a4a; } .bar.worse { fill: #d08020; } .bar.below { fill: #c03030; }\n"
           ".interval { stroke: #222; stroke-width: 2; fill: none; } .interval-cut { fill: #222; }\n"
           ".band { fill: #e4e4e4; } .unity { stroke: #222; stroke-width: 1.5; fill: none; }\n"
           ".grid { stroke: #ccc; fill: none; } .tick { font-size: 10px; fill: #555; } .name { font-size: 12px; }\n"
           ".ci, .end { stroke-width: 2; fill: none; stroke: #4a7ab5; } .mark, .arrow { fill: #4a7ab5; }\n"
           ".ci.worse, .end.worse { stroke: #d08020; } .mark.worse, .arrow.worse { fill: #d08020; }\n"
           ".ci.better, .end.better { stroke: #3a9a4a; } .mark.better, .arrow.better { fill: #3a9a4a; }\n"
           ".ci.below, .end.below { stroke: #c03030; } .mark.below, .arrow.below { fill: #c03030; }\n"
           ".failed li, .flags li, .undecided li { color: #a02020; }\n";
    // Only the history view draws these classes, so other pages do without the rules. The .tick
    // rule repeats the one above unchanged.
    if (r.chosen == view::history) {
        out << ".axis { stroke: #999; fill: none; } .tick { font-size: 10px; fill: #555; }\n"
               ".series { stroke: #9ab; stroke-width: 1; fill: none; } .point { fill: #4a7ab5; }\n"
               ".point.after.worse { fill: #d08020; } .point.after.better { fill: #3a9a4a; }\n"
               ".change { stroke: #222; stroke-width: 1.5; stroke-dasharray: 4 3; fill: none; }\n"
               ".level { stroke: #222; stroke-width: 1; fill: none; }\n"
               "th.name { white-space: nowrap; } td.said { white-space: normal; width: 15em; }\n";
    }
    out << "</style>\n</head>\n<body>\n<h1>dunmere-compare</h1>\n";
    // Placed before any section so that the modes are read ahead of the figures they bear on; an
    // empty line leaves out the paragraph.
    if (const std::string modes = modes_line(r.modes); !modes.empty()) {
        out << "<p class=\"mode\"><strong>" << escaped(modes) << "</strong></p>\n";
    }
    // One section per page, and it reads its own part of the result, so the caller must have
    // filled the part that belongs to the chosen view.
    switch (r.chosen) {
        case view::table:
            table_section(out, r);
            break;
        case view::threads:
            threads_section(out, r);
            break;
        case view::fleet:
            fleet_section(out, r);
            break;
        case view::history:
            history_section(out, r);
            break;
    }
    // Flags come from the runs themselves and not from a view, so they are listed whichever
    // section was written.
    flags_section(out, r.runs);
    out << "</body>\n</html>\n";
}

}  // namespace compare
