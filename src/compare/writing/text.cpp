#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "compare/ground/in_parallel.h"
#include "compare/ground/spelling.h"
#include "compare/writing/words.h"
#include "compare/writing/writers.h"

namespace compare {
namespace {

// Columns are counted in characters, not bytes: "×" and "–" are two bytes each.
std::size_t width_of(const std::string& text) {
    // In UTF-8 every byte after a character's first has the form 10xxxxxx, so counting the bytes
    // that don't counts the characters: "×1.2" is five bytes and four columns. A double-width or
    // combining character still counts as one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// A line of words folded at the text's width, each further line indented by two: what the
// answer says never runs off an 80- or 120-column terminal as one long line. A word longer
// than the width (a path, a label) stands on a line of its own, whole.
constexpr std::size_t text_width = 120;
// Words are written as they are found, so no folded copy of the line is built. Spaces at the start
// of the line are dropped, since an empty word at column 0 writes nothing; a caller that wants an
// indent has to write it first. The line break at the end is always added, even for an empty line.
void print_folded(std::ostream& out, const std::string& line) {
    std::size_t column = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t space = line.find(' ', at);
        const std::string word = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? line.size() : space + 1;
        // The 1 is the space before the word: at column 115 a word of four characters ends at
        // exactly 120 and stays, one of five would reach 121 and folds. With column at 0 there is
        // no fold, so an overlong first word doesn't leave an empty line above it.
        if (column > 0 && column + 1 + width_of(word) > text_width) {
            out << "\n  ";
            // The two spaces of the indent already count towards the new line's width.
            column = 2;
        } else if (column > 0) {
            out << ' ';
            ++column;
        }
        out << word;
        column += width_of(word);
    }
    out << '\n';
}

// The colour is kept apart from the text so that widths can be measured from the text alone. The
// pointer is not owned; the codes set here are string literals, which outlive any grid.
struct cell {
    std::string text;
    const char* colour = nullptr;  // an SGR code, shown only on a terminal
};
using grid = std::vector<std::vector<cell>>;

// The words of `text` in lines of at most `width` columns; a word longer stands alone.
std::vector<std::string> folded(const std::string& text, std::size_t width) {
    // Starting with one empty line keeps lines.back() valid and gives the callers at least one
    // part, even for an empty text: print_grid takes parts.front() without a check.
    std::vector<std::string> lines(1);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        // The test for an empty last line keeps a word wider than the width from leaving a blank
        // line before it. Unlike print_folded, further lines get no indent here; print_grid adds
        // it.
        if (!lines.back().empty() && width_of(lines.back()) + 1 + width_of(word) > width) {
            lines.emplace_back();
        }
        // A space is added only between words, so leading spaces are lost. An indented text
        // therefore keeps its indent only in a cell that isn't its row's last.
        lines.back() += (lines.back().empty() ? "" : " ") + word;
    }
    return lines;
}

// Aligned columns. A row's last cell, when the row would run past the text's width, goes on
// in lines of its own below, from that cell's column.
void print_grid(std::ostream& out, const grid& rows, bool colour) {
    // The widths come from a first pass over all rows, because a later row may widen a column. A
    // row's last cell is left out: it is never padded, and a long sentence there would otherwise
    // push other rows' columns apart.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; taking the larger size means a short row never cuts off
        // widths already measured.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t c = 0; c + 1 < row.size(); ++c) {
            widths[c] = std::max(widths[c], width_of(row[c].text));
        }
    }
    // Each piece is reset right after its text, so the colour doesn't run on into the padding, the
    // next cell or the indent of a folded line.
    const auto painted = [&](const cell& one, const std::string& text) {
        return colour && one.colour != nullptr ? std::string("\033[") + one.colour + "m" + text + "\033[0m" : text;
    };
    for (const auto& row : rows) {
        std::string line;
        std::size_t column = 0;
        for (std::size_t c = 0; c + 1 < row.size(); ++c) {
            // The subtraction is unsigned and can't wrap, because the first pass made widths[c] at
            // least as wide as this very cell. Padding is worked out from the bare text, since the
            // painted one is longer by its escape codes.
            line += painted(row[c], row[c].text) + std::string(widths[c] - width_of(row[c].text) + 2, ' ');
            column += widths[c] + 2;
        }
        if (!row.empty()) {
            const cell& last = row.back();
            // The last cell gets what is left of the line, but at least 20 columns, so that it
            // isn't folded to a sliver: starting at column 90 it has 30, and starting at column
            // 110 it has 20 and may reach column 130.
            const std::size_t room = text_width > column + 20 ? text_width - column : 20;
            const std::vector<std::string> parts = folded(last.text, room);
            line += painted(last, parts.front());
            for (std::size_t i = 1; i < parts.size(); ++i) {
                // Every further part is painted by itself, which leaves the indent before it
                // uncoloured.
                line += "\n" + std::string(column, ' ') + painted(last, parts[i]);
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();  // empty cells at the end of a row
        }
        out << line << '\n';
    }
}

// A group's figure is the geometric mean its ratio divides, so that a column and the ratio
// beside it agree; wide, the median and range of its runs instead. A figure with no
// logarithm (0 or inf in some run) has no geometric mean and shows its median.
std::string group_cell(const group& g, std::size_t f, bool wide) {
    const summary& s = g.figure(f);
    // No run of the group has this figure, so there is nothing to average; the dash still fills
    // the column.
    if (s.n == 0) {
        return "-";
    }
    const double mean = geometric_mean(g, f);
    std::string text = figure_text(wide || !has(mean) ? s.median : mean);
    // A single run has no range worth showing, so wide then prints just its value. The n is the
    // summary's own count for this figure, not the group's number of runs.
    if (wide && g.runs.size() > 1) {
        text += " [" + figure_text(s.min) + "–" + figure_text(s.max) + "] n=" + std::to_string(s.n);
    }
    return text;
}

void print_flags(std::ostream& out, const std::vector<run>& runs) {
    bool heading = false;
    for (const run& r : runs) {
        for (const std::string& flag : r.flags) {
            // The heading waits for the first flag, so that runs without flags print nothing at
            // all.
            if (!heading) {
                out << "\nFlagged:\n";
                heading = true;
            }
            // The indent is written here because print_folded would drop it from the start of its
            // line.
            out << "  ";
            print_folded(out, printable(r.label) + " (" + printable(r.path, 200) + "): " + flag);
        }
    }
}

// A group's ratio, interval, p-value and verdict on one figure, after its value.
void comparison_cells(std::vector<cell>& row, const against_baseline& a) {
    const cell said{table_words(a), tone_colour(tone_of(a.said, a.gate))};
    if (!has(a.ratio)) {
        row.insert(row.end(), {{"-"}, {"-"}, {"-"}, said.text.empty() ? cell{"-"} : said});
        return;
    }
    row.push_back({"x" + ratio_text(a.ratio)});
    row.push_back({has(a.ratio_low) ? interval_text(a.ratio_low, a.ratio_high) : "-"});
    row.push_back({has(a.p_value) ? p_text(a.p_value) : "-"});
    row.push_back(said);
}

// What the table could not decide, and what the gate found.
void print_gate(std::ostream& out, const view_result& r) {
    const std::vector<std::string>& undecided = r.gate.undecided;
    if (!undecided.empty()) {
        out << "\n";
        for (std::string line : undecided) {
            line.front() = 'T';
            print_folded(out, line);
        }
    }
    if (!has(r.settings.fail_below)) {
        return;
    }
    out << "\n";
    if (r.below_threshold) {
        out << "Below " << r.settings.fail_below
            << " x the baseline: slower, with even the interval's upper end below it.\n";
    } else if (r.undecided) {
        const std::vector<std::string>& unshown = r.gate.unshown;
        out << "Nothing surely below " << r.settings.fail_below
            << " x the baseline, but not every figure shown at or above it" << (unshown.empty() ? ".\n" : ":\n");
        for (const std::string& line : unshown) {
            print_folded(out, line);
        }
    } else {
        out << "Every figure gated is at or above " << r.settings.fail_below
            << " x the baseline: each interval's low end.\n";
    }
}

// The widest line a grid prints before its last cells fold.
std::size_t grid_width(const grid& rows) {
    // Here the last cells are measured too, unlike in print_grid, since the question is whether
    // the grid fits without folding. A grid this puts at 120 columns or fewer is printed with no
    // cell folded.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], width_of(row[c].text));
        }
    }
    std::size_t total = 0;
    for (const std::size_t w : widths) {
        total += w + 2;
    }
    // Every column was counted with the two spaces after it, but the last has none: widths of 6, 4
    // and 10 make 26, less 2 is 24. The test keeps an empty grid at 0 instead of wrapping below
    // it.
    return total > 2 ? total - 2 : total;
}

// The table's columns for the groups in `shown`, in that order: every group has a value
// column; the others the ratio of geometric means, its interval, the adjusted p-value and
// the verdict beside it.
grid table_rows(const table_view& t, const std::vector<std::size_t>& shown, const style& look) {
    grid rows;
    std::vector<cell> head{{"figure"}, {"unit"}};
    std::vector<cell> sub{{""}, {""}};
    for (const std::size_t g : shown) {
        head.push_back({printable(t.groups[g].label)});
        std::string note = std::to_string(t.groups[g].runs.size()) + (t.groups[g].runs.size() == 1 ? " run" : " runs");
        if (g == t.baseline) {
            note += ", baseline";
        }
        if (!t.groups[g].complete) {
            note += ", incomplete";
        }
        sub.push_back({"(" + note + ")"});
        if (g != t.baseline) {
            head.insert(head.end(), {{""}, {""}, {""}, {""}});
            sub.insert(sub.end(), {{"ratio"}, {interval_heading(t)}, {"p"}, {"verdict"}});
        }
    }
    rows.push_back(head);
    rows.push_back(sub);
    for (std::size_t f = 0; f < figure_count; ++f) {
        std::vector<cell> row{{figure_name(figure_at(f)) + served_mark(t.figure_served[f])},
                              {figure_unit(figure_at(f))}};
        for (const std::size_t g : shown) {
            row.push_back({group_cell(t.groups[g], f, look.wide)});
            if (g != t.baseline) {
                comparison_cells(row, t.against[g][f]);
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The groups in blocks that each fit the text's width: the whole table when it fits, as it
// stands; else the baseline's column first in every block, and as many groups after it as
// fit (one at least), so that no row runs past a terminal's edge and every block can be read
// against the baseline. Where even the baseline and one group do not fit (--wide, long
// labels), the baseline's column is a block of its own and each group's comparison with it
// another.
std::vector<std::vector<std::size_t>> table_blocks(const table_view& t, const style& look) {
    std::vector<std::size_t> all(t.groups.size());
    for (std::size_t g = 0; g < all.size(); ++g) {
        all[g] = g;
    }
    const auto fits = [&](const std::vector<std::size_t>& shown) {
        return grid_width(table_rows(t, shown, look)) <= text_width;
    };
    if (fits(all)) {
        return {all};
    }
    bool beside_baseline = true;
    for (std::size_t g = 0; g < t.groups.size() && beside_baseline; ++g) {
        beside_baseline = g == t.baseline || fits({t.baseline, g});
    }
    std::vector<std::vector<std::size_t>> blocks;
    if (!beside_baseline) {
        blocks.push_back({t.baseline});
    }
    const std::size_t first_of_groups = blocks.size();
    for (std::size_t g = 0; g < t.groups.size(); ++g) {
        if (g == t.baseline) {
            continue;
        }
        if (blocks.size() > first_of_groups) {
            std::vector<std::size_t> wider = blocks.back();
            wider.push_back(g);
            if (fits(wider)) {
                blocks.back() = std::move(wider);
                continue;
            }
        }
        blocks.push_back(beside_baseline ? std::vector<std::size_t>{t.baseline, g} : std::vector<std::size_t>{g});
    }
    return blocks.empty() ? std::vector<std::vector<std::size_t>>{all} : blocks;
}

// With --latency: a row per figure and group, the group's p50, p99 and p99.9 (medians over its
// runs' records), and its p99 against the baseline's: the ratio, its interval and the verdict.
void print_latencies(std::ostream& out, const table_view& t) {
    grid rows;
    rows.push_back(
        {{"figure"}, {"group"}, {"p50"}, {"p99"}, {"p99.9"}, {"p99 ratio"}, {interval_heading(t)}, {"p"}, {"verdict"}});
    for (std::size_t f = 0; f < figures_with_latency; ++f) {
        for (std::size_t g = 0; g < t.groups.size(); ++g) {
            const latency_quantiles q = latency_medians(t.groups[g], f);
            std::vector<cell> row{{g == 0 ? figure_name(figure_at(f)) : ""},
                                  {printable(t.groups[g].label, 24)},
                                  {nanoseconds_text(q.p50)},
                                  {nanoseconds_text(q.p99)},
                                  {nanoseconds_text(q.p99_9)}};
            const against_baseline& a = t.latency_against[g][f];
            if (g == t.baseline) {
                row.insert(row.end(), {{"baseline"}, {""}, {""}, {""}});
            } else if (!has(a.ratio)) {
                row.insert(row.end(), {{"-"}, {"-"}, {"-"}, {table_words(a).empty() ? "-" : table_words(a)}});
            } else {
                row.push_back({"x" + ratio_text(1 / a.ratio)});
                row.push_back({has(a.ratio_low) ? interval_text(1 / a.ratio_high, 1 / a.ratio_low) : "-"});
                row.push_back({has(a.p_value) ? p_text(a.p_value) : "-"});
                row.push_back({table_words(a), tone_colour(tone_of(a.said, a.gate))});
            }
            rows.push_back(row);
        }
    }
    out << "\nLatency, from the runs' records (slower: a larger p99):\n";
    print_grid(out, rows, false);
}

void print_table(std::ostream& out, const view_result& r, const style& look) {
    const table_view& t = r.table;
    out << r.runs.size() << (r.runs.size() == 1 ? " run, " : " runs, ") << t.groups.size()
        << (t.groups.size() == 1 ? " group" : " groups") << ", baseline \"" << printable(t.groups[t.baseline].label)
        << "\": " << verdict_rule(r.settings.alpha, r.settings.min_change, t.comparisons) << "\n";
    // Often what the comparison is about, so a note and not a refusal.
    const std::string differ = environment_difference(t);
    if (!differ.empty()) {
        print_folded(out, differ);
    }
    out << "\n";
    const std::vector<std::vector<std::size_t>> blocks = table_blocks(t, look);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        out << (b == 0 ? "" : "\n");
        print_grid(out, table_rows(t, blocks[b], look), look.colour);
    }
    const std::vector<std::string> legend = served_legend(t.figure_served);
    out << (legend.empty() ? "" : "\n");
    for (const std::string& line : legend) {
        print_folded(out, line);
    }
    if (!t.latency_against.empty()) {
        print_latencies(out, t);
    }
    const std::vector<std::string> answers = answer_lines(t);
    if (!answers.empty()) {
        out << "\n";
        for (const std::string& line : answers) {
            print_folded(out, line);
        }
    }
    print_gate(out, r);
}

// The team's latencies of each test, by the run's record: one line, where it has one.
void print_run_latencies(std::ostream& out, const run& one) {
    if (!one.latency) {
        return;
    }
    std::string line = "Latency of the team's tests (p50 / p99 / p99.9, its record):";
    for (const test t : all_tests) {
        const latency_quantiles& q = (*one.latency)[test_count + index(t)];  // the overall figure's
        line += std::string(t == all_tests.front() ? " " : "; ") + test_name(t) + " " + nanoseconds_text(q.p50) +
                " / " + nanoseconds_text(q.p99) + " / " + nanoseconds_text(q.p99_9);
    }
    print_folded(out, line);
}

// One run's block of the per-thread view.
void print_run_threads(std::ostream& out, const run& one, bool colour) {
    out << "\n"
        << printable(one.label) << " (" << printable(one.path, 200) << "), " << one.threads << " thread"
        << (one.threads == 1 ? "" : "s") << (one.complete ? "" : ", incomplete") << "\n";
    grid rows;
    rows.reserve(1 + test_count);
    std::vector<cell> head{{"test"}, {"unit"}};
    for (const spread_statistic& s : spread_statistics()) {
        head.push_back({s.name});
    }
    head.push_back({"overall"});
    head.push_back({"stragglers"});
    rows.push_back(head);
    for (const test t : all_tests) {
        const thread_spread& spread = one.spread(t);
        std::vector<cell> row{{test_name(t)}, {rate_unit(t)}};
        row.reserve(head.size());
        for (const spread_statistic& s : spread_statistics()) {
            const double value = spread.*(s.member);
            if (s.member == &thread_spread::variation && has(value)) {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f %%", value * 100);
                row.push_back({text});
            } else {
                row.push_back({figure_text(value)});
            }
        }
        row.push_back({figure_text(one.overall[index(t)])});
        std::string stragglers;
        for (const int thread : spread.stragglers) {
            stragglers += (stragglers.empty() ? "" : ",") + std::to_string(thread);
        }
        // "thread 13", "threads 0,6": a bare number beside the figures would read as one.
        const char* threads = spread.stragglers.size() == 1 ? "thread " : "threads ";
        row.push_back({spread.count == 0    ? "-"
                       : stragglers.empty() ? "none"
                                            : threads + stragglers,
                       stragglers.empty() ? nullptr : "33"});
        rows.push_back(row);
    }
    print_grid(out, rows, colour);
    print_run_latencies(out, one);
}

void print_threads(std::ostream& out, const view_result& r, bool colour) {
    std::ostringstream fraction;
    // The stream prints the fraction in its short form, 0.8 as "0.8", where std::to_string would
    // give "0.800000".
    fraction << r.settings.straggler_fraction;
    print_folded(out,
                 "Per thread: \"overall\" is the printed sum of the threads' rates; \"team\" is all their work"
                 " divided by the slowest thread's time. Stragglers are below " +
                     fraction.str() + " x the median.");
    // Each run's block is worked out on its own, a few at a time, and written in order.
    std::vector<std::string> blocks(r.runs.size());
    // The vector has its full size beforehand and each call writes only its own element, so the
    // calls share nothing they change and need no lock. The loop below restores the runs' order,
    // whichever block was finished first.
    for_each_index(r.runs.size(), [&](std::size_t i) {
        std::ostringstream block;
        print_run_threads(block, r.runs[i], colour);
        blocks[i] = std::move(block).str();
    });
    for (std::string& block : blocks) {
        out << block;
        // Swapping with an empty string gives the block's memory back as soon as it is written;
        // clear() would keep it until the whole vector goes.
        std::string().swap(block);
    }
}

// A figure of the fleet: its spread over the machines, which machines bound it, and which
// stand out.
std::vector<cell> fleet_row(const fleet_figure& figure, std::size_t f) {
    const char* none = figure.standouts_called ? "none" : "too few machines";
    const std::size_t n = figure.standouts.size();
    return {{figure_name(figure_at(f)) + served_mark(figure.served_by)},
            {figure_unit(figure_at(f))},
            {figure_text(figure.machines.median)},
            {figure.lowest.empty() ? "-" : figure_text(figure.machines.min) + " " + printable(figure.lowest, 24)},
            {figure.highest.empty() ? "-" : figure_text(figure.machines.max) + " " + printable(figure.highest, 24)},
            {std::to_string(figure.machines.n)},
            {noise_text(figure)},
            {n == 0 ? none : std::to_string(n) + (n == 1 ? " machine" : " machines"), n == 0 ? nullptr : "33"}};
}

// Each stand-out on a line of its own, by figure, slowest first: a fleet may have many, and
// their names are long.
void print_standouts(std::ostream& out, const fleet_view& fleet, bool colour) {
    grid rows;
    for (std::size_t f = 0; f < figure_count; ++f) {
        // Nothing is sorted here: the "slowest first" of the heading relies on each figure's
        // stand-outs already being in that order.
        for (const standout& s : fleet.figures[f].standouts) {
            char score[64];
            std::snprintf(score, sizeof score, "z %.1f", s.score);
            rows.push_back({{"  " + figure_name(figure_at(f))},
                            {printable(s.label, 40) + (s.runs == 1 ? " (one run)" : ""), "33"},
                            {figure_text(s.value)},
                            {printed_as("%+.1f %%", s.difference * 100)},
                            {score},
                            {"own noise " + (has(s.own_noise) ? printed_as("%.1f %%", s.own_noise * 100) : "-") +
                             (fleet.peers_key.empty() ? "" : ", among " + printable(s.peers, 30))}});
        }
    }
    if (!rows.empty()) {
        out << "\nStand out, slowest first (value, difference from the "
            << (fleet.peers_key.empty() ? "fleet's" : "peers'") << " median, score):\n";
        print_grid(out, rows, colour);
    }
}

// Each peer group's median beside the fleet's, a few groups to a block so that no line runs
// past a terminal's edge.
void print_peers(std::ostream& out, const fleet_view& fleet, bool colour) {
    std::string said = "Judged among peers of one " + printable(fleet.peers_key) + ", in groups of " +
                       std::to_string(machines_for_standouts) + " machines or more:";
    for (const peer_group& p : fleet.peers) {
        said += " " + (p.value.empty() ? std::string("without one") : "\"" + printable(p.value, 40) + "\"") + " " +
                std::to_string(p.machines) + (p.machines == 1 ? " machine" : " machines") +
                (p.called ? "" : " (too few to call stand-outs)") + (&p == &fleet.peers.back() ? "." : ";");
    }
    print_folded(out, said);
    constexpr std::size_t groups_a_block = 4;
    // Nine groups make blocks of four, four and one. The fleet's own median is repeated in each,
    // so every block can be read by itself.
    for (std::size_t first = 0; first < fleet.peers.size(); first += groups_a_block) {
        grid rows;
        std::vector<cell> head{{"  figure"}, {"fleet"}};
        for (std::size_t g = first; g < fleet.peers.size() && g < first + groups_a_block; ++g) {
            head.push_back({fleet.peers[g].value.empty() ? "without one" : printable(fleet.peers[g].value, 20)});
        }
        rows.push_back(head);
        for (std::size_t f = 0; f < figure_count; ++f) {
            std::vector<cell> row{{"  " + figure_name(figure_at(f))}, {figure_text(fleet.figures[f].machines.median)}};
            // These bounds must be those of the heading's loop above, or the medians would stand
            // under other groups' names.
            for (std::size_t g = first; g < fleet.peers.size() && g < first + groups_a_block; ++g) {
                row.push_back({figure_text(fleet.peers[g].medians[f])});
            }
            rows.push_back(row);
        }
        out << "\n";
        print_grid(out, rows, colour);
    }
}

// The first few of many machines' names, each shortened for a line.
std::string listed(const std::vector<std::string>& labels) {
    // Every name is shortened before first_few sees the list, so what it joins holds no overlong
    // name.
    std::vector<std::string> shown;
    shown.reserve(labels.size());
    for (const std::string& label : labels) {
        shown.push_back(printable(label, 40));
    }
    return first_few(shown);
}

// The gate against the fleet's median: the machines below it, or why none is said to be.
void print_fleet_gate(std::ostream& out, const view_result& r) {
    const fleet_view& fleet = r.fleet;
    bool any = false;
    for (std::size_t f = 0; f < figure_count; ++f) {
        for (const std::string& label : fleet.figures[f].below) {
            if (!any) {
                out << "\nBelow " << r.settings.fail_below << " x the fleet's median in every run:\n";
                any = true;
            }
            out << "  " << printable(label) << ": " << figure_name(figure_at(f)) << "\n";
        }
    }
    if (!any) {
        out << "\nNo machine below " << r.settings.fail_below << " x the fleet's median"
            << (r.undecided
                    ? ", but not every machine shown at or above it:\n"
                    : ": each machine's runs less " + printed_as("%g", own_noise_reach) + " of their deviations.\n");
        for (const std::string& line : r.undecided ? r.gate.unshown : std::vector<std::string>{}) {
            print_folded(out, line);
        }
    }
    if (!fleet.without_result.empty()) {
        out << "\nFAILED, so not passing:";
        for (const machine_without_result& m : fleet.without_result) {
            out << (&m == &fleet.without_result.front() ? " " : ", ") << printable(m.label);
        }
        out << "\n";
    }
}

void print_fleet(std::ostream& out, const view_result& r, bool colour) {
    const fleet_view& fleet = r.fleet;
    print_folded(out, "Fleet: " + std::to_string(fleet.machines.size()) +
                          (fleet.machines.size() == 1 ? " machine" : " machines") + " with a result, " +
                          std::to_string(fleet.without_result.size()) + " without; among " +
                          standout_rule(r.settings.standout_score));
    if (!fleet.unknown_noise.empty()) {
        print_folded(out, std::to_string(fleet.unknown_noise.size()) +
                              (fleet.unknown_noise.size() == 1 ? " machine" : " machines") +
                              " of unknown noise (one run a week and fewer than two earlier), called only past"
                              " twice the others' span: " +
                              listed(fleet.unknown_noise));
    }
    out << "\n";
    if (!fleet.peers_key.empty()) {
        print_peers(out, fleet, colour);
        out << "\n";
    }
    grid rows;
    rows.push_back({{"figure"}, {"unit"}, {"median"}, {"min"}, {"max"}, {"n"}, {"noise"}, {"stand out"}});
    for (std::size_t f = 0; f < figure_count; ++f) {
        rows.push_back(fleet_row(fleet.figures[f], f));
    }
    print_grid(out, rows, colour);
    std::array<served, figure_count> served_by{};
    for (std::size_t f = 0; f < figure_count; ++f) {
        served_by[f] = fleet.figures[f].served_by;
    }
    const std::vector<std::string> legend = served_legend(served_by);
    out << (legend.empty() ? "" : "\n");
    for (const std::string& line : legend) {
        print_folded(out, line);
    }
    print_standouts(out, fleet, colour);
    out << "\nMachines:\n";
    for (const group& m : fleet.machines) {
        out << "  " << printable(m.label) << ": " << m.runs.size() << (m.runs.size() == 1 ? " run" : " runs")
            << (m.complete ? "" : ", incomplete") << "\n";
    }
    for (const machine_without_result& m : fleet.without_result) {
        out << "  " << printable(m.label) << ": FAILED: " << printable(m.reason, 200) << "\n";
    }
    if (has(r.settings.fail_below)) {
        print_fleet_gate(out, r);
    }
}

// Each machine: its runs' span, then a line per figure with the newest run against the
// runs before it, and what changed.
void print_history(std::ostream& out, const view_result& r, bool colour) {
    const history_view& h = r.history;
    print_folded(out,
                 "History: " + std::to_string(h.machines.size()) + (h.machines.size() == 1 ? " machine" : " machines") +
                     " in time order (UTC): " + history_rule(r.settings.alpha, r.settings.min_change, h.comparisons));
    for (const machine_history& m : h.machines) {
        out << "\n" << printable(m.label) << ": " << history_span(m) << "\n";
        grid rows;
        rows.push_back({{"  figure"}, {"unit"}, {"newest"}, {"÷ before"}, {"change"}});
        for (std::size_t f = 0; f < figure_count; ++f) {
            const figure_history& one = m.figures[f];
            const change_point& c = one.change;
            cell said{change_words(one), tone_colour(tone_of(c.said, one.gate))};
            if (one.gate == gate_finding::below) {
                said.text += " BELOW";
            }
            const double newest_ratio = one.newest_ratio();
            rows.push_back({{"  " + figure_name(figure_at(f))},
                            {figure_unit(figure_at(f))},
                            {figure_text(one.newest)},
                            {has(newest_ratio) ? ratio_text(newest_ratio) : "-"},
                            said});
        }
        print_grid(out, rows, colour);
        for (const environment_note& note : m.unexplained) {
            print_folded(out, "Its environment since " + iso_time(note.since) +
                                  ", with no change of figures: " + environment_words(note.changes));
        }
    }
    if (!h.without_result.empty()) {
        out << "\n";
        for (const machine_without_result& m : h.without_result) {
            out << printable(m.label) << ": FAILED: " << printable(m.reason, 200) << "\n";
        }
    }
    if (has(r.settings.fail_below)) {
        out << "\n";
        if (r.below_threshold) {
            out << "Slower, and surely below " << r.settings.fail_below << " x the runs before it.\n";
        } else if (r.undecided) {
            const std::vector<std::string>& unshown = r.gate.unshown;
            out << "No change surely below " << r.settings.fail_below
                << " x the runs before it, but not every figure shown at or above it"
                << (unshown.empty() ? ".\n" : ":\n");
            for (const std::string& line : unshown) {
                print_folded(out, line);
            }
        } else {
            out << "Every figure gated is at or above " << r.settings.fail_below
                << " x the runs before it: each newest change's interval, or its best split's.\n";
        }
    }
}

}  // namespace

void write_text(std::ostream& out, const view_result& r, const style& look) {
    if (const std::string modes = modes_line(r.modes); !modes.empty()) {
        out << modes << "\n\n";
    }
    switch (r.chosen) {
        case view::table:
            print_table(out, r, look);
            break;
        case view::threads:
            print_threads(out, r, look.colour);
            break;
        case view::fleet:
            print_fleet(out, r, look.colour);
            break;
        case view::history:
            print_history(out, r, look.colour);
            break;
    }
    print_flags(out, r.runs);
}

}  // namespace compare
