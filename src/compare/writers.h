// The four ways a view is written out.
#pragma once

#include <ostream>
#include <vector>

#include "compare/history.h"
#include "compare/run.h"
#include "compare/views.h"

namespace compare {

// 2: ratios of geometric means with their intervals, p-values and verdicts; stand-outs
// with their differences and the fleet's noise.
constexpr int schema_version = 2;

struct report {
    view shown = view::table;
    std::vector<run> runs;
    table_view table;      // the table view
    fleet_view fleet;      // the fleet view
    history_view history;  // the history view
    view_settings settings;
    double straggler_fraction = 0.8;
    bool colour = false;
    bool below_threshold = false;
    bool undecided = false;  // nothing below --fail-below, but too few runs to be sure
};

void write_text(std::ostream& out, const report& r);
void write_csv(std::ostream& out, const report& r);
void write_json(std::ostream& out, const report& r);
void write_html(std::ostream& out, const report& r);
void write_prometheus(std::ostream& out, const report& r);  // the table and fleet views

}  // namespace compare
