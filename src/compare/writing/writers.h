// The formats a view is written in, one row each: --format's values, its help and the
// choice of the writer all read the table, so a new format is a row and a file.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "compare/judging/judge.h"

namespace compare {

struct style {
    bool colour = false;  // SGR colours, for a terminal
    bool wide = false;    // the text table's ranges and counts beside its medians
    std::string host;     // Prometheus: machine="host", and each machine's name its directory="..."
};

using write_function = void (*)(std::ostream& out, const view_result& r, const style& look);

// Each in a file of its own.
void write_text(std::ostream& out, const view_result& r, const style& look);
void write_csv(std::ostream& out, const view_result& r, const style& look);
void write_json(std::ostream& out, const view_result& r, const style& look);
void write_html(std::ostream& out, const view_result& r, const style& look);
void write_prometheus(std::ostream& out, const view_result& r, const style& look);

constexpr unsigned view_bit(view v) { return 1U << static_cast<unsigned>(v); }
constexpr unsigned every_view = (1U << view_count) - 1;

// A row names what it sets; what it leaves out is the commonest case.
struct writer {
    const char* name = nullptr;   // --format's value
    const char* note = nullptr;   // said after it in --help; nullptr for nothing
    unsigned views = every_view;  // of view_bit: the views it writes
    bool colours = false;         // on a terminal, when NO_COLOR is not set
    bool thread_lines = false;    // the per-thread view shows every thread's line, not only the spread
    write_function write = nullptr;
};

// The first is the default.
const std::vector<writer>& writers();
const writer& writer_named(std::string_view name);  // one of writers()'s names
std::vector<std::string> writer_names();
std::string writers_help();  // "text (default), csv, ..., or prometheus (...)"

// The views it writes, in words, when not every one: "the table, fleet and history views".
std::string views_written(const writer& w);

// Why this writer cannot write the view; empty when it can.
std::string refusal(const writer& w, view v);

}  // namespace compare
