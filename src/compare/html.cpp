// One page, self-contained: inline style and inline SVG, no script and nothing fetched, so
// it reads the same from a mail attachment with scripts off.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "compare/formats.h"
#include "compare/writers.h"

namespace compare {
namespace {

// The full chart width in pixels: the svg element is this wide, the largest value's bar fills it,
// and both ends of an interval are clamped to it.
constexpr double bar_width = 240;

// Escaping comes after shown(), so the entities added here do not pass through it. Single quotes
// are left as they are: the result fits element text and double-quoted attributes.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : shown(text, 200)) {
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

// One bar, its length the value's share of the largest in its chart. An interval of the
// ratio, when there is one, is drawn across the bar's end: from low ÷ ratio to high ÷
// ratio of its length, so that its width is the uncertainty of the group's figure.
std::string bar(double value, double largest, const char* tone, double ratio = missing, double low = missing,
                double high = missing) {
    // Stays 0 for a missing or non-finite value and for a chart whose largest is 0, where the
    // division must not run. The svg is still written, so the cell keeps its width.
    double length = 0;
    if (has(value) && std::isfinite(value) && largest > 0 && std::isfinite(largest)) {
        // With a largest of 200, a value of 50 gives 0.25 × 240 = 60 pixels; a negative value is
        // clamped to 0.
        length = std::clamp(value / largest, 0.0, 1.0) * bar_width;
    }
    char text[512];
    // snprintf returns the length it needed, not what it stored, and that is the offset of the
    // next piece, so the pieces must fit in the buffer. Callers pass short class names as tone and
    // the numbers are at most 240.0, which keeps the whole under 512 characters.
    int used = std::snprintf(text, sizeof text,
                             "<svg class=\"chart\" width=\"%.0f\" height=\"14\" role=\"img\"><rect class=\"bar %s\" "
                             "x=\"0\" y=\"1\" width=\"%.1f\" height=\"12\"/>",
                             bar_width, tone, length);
    // A length of 180 with ratio 0.9 and an interval of 0.85 to 0.95 puts the line from 180 × 0.85
    // ÷ 0.9 = 170 to 190. The ratio is the divisor, so it must be above 0, and a bar without
    // length has no end to mark.
    if (has(ratio) && has(low) && has(high) && ratio > 0 && std::isfinite(low) && std::isfinite(high) && length > 0) {
        const double from = std::clamp(length * low / ratio, 0.0, bar_width);
        const double to = std::clamp(length * high / ratio, 0.0, bar_width);
        // A horizontal stroke at y 7, the middle of the bar, then a tick from y 3 to 11 at either
        // end.
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                              "<path class=\"interval\" d=\"M%.1f 7H%.1fM%.1f 3V11M%.1f 3V11\"/>", from, to, from, to);
    }
    std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "</svg>");
    return text;
}

// Starting from 0 means that an empty list, or one with nothing but missing or negative values,
// gives 0, which bar() draws as no length.
double largest_of(const std::vector<double>& values) {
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
    std::vector<double> medians;
    medians.reserve(groups.size());
    for (const group& g : groups) {
        medians.push_back(g.figure(f).median);
    }
    return largest_of(medians);
}

// One group's row of a figure: its runs, the comparison with the baseline, and the bar.
void table_row(std::ostream& out, const table_view& t, std::size_t f, std::size_t g, double largest) {
    const group& one = t.groups[g];
    const summary& s = one.figure(f);
    const against_baseline& a = t.against[g][f];
    // The baseline is not judged against itself, so its own row keeps this text and tone.
    std::string said = "baseline";
    const char* tone = "base";
    if (g != t.baseline) {
        said = a.said == verdict::none ? "-" : verdict_text(a.said);
        if (a.below_threshold) {
            said += has(a.ratio) ? " BELOW" : "missing BELOW";
        }
        // The first match wins: being below the threshold outranks noise, a change within noise is
        // "same", and what is left is split by the ratio. A ratio of 0.8 beyond noise is "worse",
        // or "below" if it also fails the threshold.
        tone = a.below_threshold ? "below" : !a.beyond_noise ? "same" : a.ratio < 1 ? "worse" : "better";
    }
    out << "<tr class=\"row\">";
    // The figure's name cell is written once and spans the rows of all groups, so the caller must
    // write those rows together, starting with group 0, or the cells shift by a column.
    if (g == 0) {
        out << "<th rowspan=\"" << t.groups.size() << "\">" << escaped(figure_name(figure_at(f))) << " ("
            << escaped(figure_unit(figure_at(f))) << ")</th>";
    }
    // Values of the comparison may be missing and then show as "-". The test of ratio_low stands
    // for both ends of the interval, so the two have to be set together.
    out << "<td>" << escaped(one.label) << (one.complete ? "" : " (incomplete)") << "</td><td>" << s.n << "</td><td>"
        << figure_text(s.median) << "</td><td>" << figure_text(s.min) << " – " << figure_text(s.max) << "</td><td>"
        << (has(a.ratio) ? ratio_text(a.ratio) : "-") << "</td><td>"
        << (has(a.ratio_low) ? interval_text(a.ratio_low, a.ratio_high) : "-") << "</td><td>"
        << (has(a.p_value) ? p_text(a.p_value) : "-") << "</td><td>" << said << "</td><td>"
        << bar(s.median, largest, tone, a.ratio, a.ratio_low, a.ratio_high) << "</td></tr>\n";
}

void table_section(std::ostream& out, const report& r) {
    const table_view& t = r.table;
    // The baseline index must name an existing group: an empty table has no label to take.
    out << "<h2>Runs against the baseline \"" << escaped(t.groups[t.baseline].label) << "\"</h2>\n"
        << "<p>" << escaped(verdict_rule(r.settings.alpha, r.settings.min_change, t.comparisons))
        << ". The line across a bar's end is the " << confidence_text(r.settings.alpha) << " confidence interval.</p>\n"
        << "<table class=\"figures\">\n<tr><th>figure</th><th>group</th><th>runs</th><th>median</th><th>range</th>"
           "<th>ratio</th><th>"
        << confidence_text(r.settings.alpha) << " CI</th><th>p</th><th>verdict</th><th>chart</th></tr>\n";
    for (std::size_t f = 0; f < figure_count; ++f) {
        // Taken anew for each figure, whose unit may differ from the last one's: bars compare
        // within a figure, not between figures.
        const double largest = largest_median(t.groups, f);
        for (std::size_t g = 0; g < t.groups.size(); ++g) {
            table_row(out, t, f, g, largest);
        }
    }
    out << "</table>\n";
    const std::vector<std::string> undecided = undecided_lines(t);
    if (!undecided.empty()) {
        out << "<ul class=\"undecided\">\n";
        for (const std::string& line : undecided) {
            out << "<li>" << escaped(line) << "</li>\n";
        }
        out << "</ul>\n";
    }
}

void threads_section(std::ostream& out, const report& r) {
    out << "<h2>Threads</h2>\n<p>\"team\" is all the team's work divided by the slowest thread's time; the"
           " printed overall is the sum of the threads' rates. Stragglers are below "
        << r.straggler_fraction << " × the median.</p>\n";
    for (const run& one : r.runs) {
        out << "<h3>" << escaped(one.label) << " — " << one.threads << " threads"
            << (one.complete ? "" : ", incomplete")
            << "</h3>\n<table class=\"threads\">\n<tr><th>test</th><th>thread</th><th>rate</th><th>chart</th></tr>\n";
        for (const test t : all_tests) {
            const std::vector<thread_reading>& lines = one.thread_lines(t);
            const thread_spread& spread = one.spread(t);
            std::vector<double> rates;
            rates.reserve(lines.size());
            for (const thread_reading& line : lines) {
                rates.push_back(line.figures.rate);
            }
            // The scale covers one test of one run, so bar lengths cannot be compared between two
            // runs.
            const double largest = largest_of(rates);
            // Sorted in a copy because the report is const; the rows then follow the thread
            // number, whatever order the lines were stored in.
            std::vector<thread_reading> ordered = lines;
            std::sort(ordered.begin(), ordered.end(),
                      [](const thread_reading& a, const thread_reading& b) { return a.thread < b.thread; });
            for (std::size_t i = 0; i < ordered.size(); ++i) {
                const thread_reading& line = ordered[i];
                // The spread lists stragglers by thread number, so a row is matched by its number
                // and not by its place in the list.
                const bool straggler = std::find(spread.stragglers.begin(), spread.stragglers.end(), line.thread) !=
                                       spread.stragglers.end();
                out << "<tr class=\"row\">";
                // With the header cell written inside the loop, a test without thread lines adds
                // no row at all.
                if (i == 0) {
                    out << "<th rowspan=\"" << ordered.size() << "\">" << test_name(t) << " (" << rate_unit(t)
                        << ")<br>slowest " << figure_text(spread.slowest) << ", median " << figure_text(spread.median)
                        << ", fastest " << figure_text(spread.fastest) << "<br>max/min "
                        << figure_text(spread.max_over_min) << ", team " << figure_text(spread.team) << ", overall "
                        << figure_text(one.overall[index(t)]) << "</th>";
                }
                // bar() gets no ratio here and so draws no interval; a straggler borrows the
                // "worse" colour.
                out << "<td>" << line.thread << (straggler ? " (straggler)" : "") << "</td><td>"
                    << figure_text(line.figures.rate) << "</td><td>"
                    << bar(line.figures.rate, largest, straggler ? "worse" : "same") << "</td></tr>\n";
            }
        }
        out << "</table>\n";
    }
}

void fleet_section(std::ostream& out, const report& r) {
    const fleet_view& fleet = r.fleet;
    out << "<h2>Fleet: " << fleet.machines.size() << " machines with a result, " << fleet.without_result.size()
        << " without</h2>\n<p>Among " << standout_rule(fleet.threshold, "−") << ".</p>\n";
    if (!fleet.without_result.empty()) {
        out << "<ul class=\"failed\">\n";
        for (const machine_without_result& m : fleet.without_result) {
            out << "<li>" << escaped(m.label) << ": FAILED: " << escaped(m.reason) << "</li>\n";
        }
        out << "</ul>\n";
    }
    out << "<table class=\"fleet\">\n<tr><th>figure</th><th>machine</th><th>median</th><th>chart</th></tr>\n";
    for (std::size_t f = 0; f < figure_count; ++f) {
        const fleet_figure& figure = fleet.figures[f];
        // Scaled to the largest median of the whole fleet, even where stand-outs are judged among
        // peers.
        const double largest = largest_median(fleet.machines, f);
        for (std::size_t i = 0; i < fleet.machines.size(); ++i) {
            const group& m = fleet.machines[i];
            // A stand-out carries its machine's label and not its index, so the label links the
            // two lists.
            const auto found = std::find_if(figure.standouts.begin(), figure.standouts.end(),
                                            [&](const standout& s) { return s.label == m.label; });
            const bool stands_out = found != figure.standouts.end();
            out << "<tr class=\"row\">";
            if (i == 0) {
                out << "<th rowspan=\"" << fleet.machines.size() << "\">" << escaped(figure_name(figure_at(f))) << " ("
                    << escaped(figure_unit(figure_at(f))) << ")<br>median " << figure_text(figure.machines.median)
                    << ", min " << figure_text(figure.machines.min) << ", max " << figure_text(figure.machines.max)
                    << "<br>noise " << noise_text(figure) << (figure.standouts_called ? "" : ", too few machines")
                    << "</th>";
            }
            std::string note;
            // For other machines found is the end iterator and must not be dereferenced. The
            // difference is a fraction: a score of 4.2 and a difference of -0.087 read "z 4.2,
            // -8.7 %".
            if (stands_out) {
                char score[64];
                std::snprintf(score, sizeof score, " (stands out: z %.1f, %+.1f %%)", found->score,
                              found->difference * 100);
                note = score;
            }
            out << "<td>" << escaped(m.label) << note << "</td><td>" << figure_text(m.figure(f).median) << "</td><td>"
                << bar(m.figure(f).median, largest, stands_out ? "worse" : "same") << "</td></tr>\n";
        }
    }
    out << "</table>\n";
}

void flags_section(std::ostream& out, const std::vector<run>& runs) {
    // Set when the first flag opens the list, so a report without flags gets neither heading nor
    // list, and the closing tag is written just when there is a list to close.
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

void write_html(std::ostream& out, const report& r) {
    // The colour classes must match the tones handed to bar(). A two-class rule such as .bar.worse
    // overrides the plain .bar fill, which is what a tone without a rule of its own would get.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<title>dunmere-compare</title>\n<style>\n"
           "body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }\n"
           "table { border-collapse: collapse; margin-bottom: 1.5em; }\n"
           "th, td { border: 1px solid #ccc; padding: 2px 8px; text-align: left; vertical-align: top; }\n"
           "td { white-space: nowrap; }\n"
           "td:nth-child(n+3) { font-variant-numeric: tabular-nums; }\n"
           ".bar { fill: #4a7ab5; } .bar.base { fill: #777; } .bar.same { fill: #4a7ab5; }\n"
           ".bar.better { fill: #3a9a4a; } .bar.worse { fill: #d08020; } .bar.below { fill: #c03030; }\n"
           ".interval { stroke: #222; stroke-width: 2; fill: none; }\n"
           ".failed li, .flags li, .undecided li { color: #a02020; }\n"
           "</style>\n</head>\n<body>\n<h1>dunmere-compare</h1>\n";
    // Just the chosen view's section is written, so the table or fleet part of the report is not
    // read for another view.
    switch (r.shown) {
        case view::table:
            table_section(out, r);
            break;
        case view::threads:
            threads_section(out, r);
            break;
        case view::fleet:
            fleet_section(out, r);
            break;
    }
    flags_section(out, r.runs);
    out << "</body>\n</html>\n";
}

}  // namespace compare
