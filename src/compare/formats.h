// The four ways a view is written out.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "compare/run.h"
#include "compare/views.h"

namespace compare {

constexpr int schema_version = 1;

struct report {
    view shown = view::table;
    std::vector<run> runs;
    table_view table;  // the table view
    fleet_view fleet;  // the fleet view
    view_settings settings;
    double straggler_fraction = 0.8;
    bool colour = false;
    bool below_threshold = false;
};

void write_text(std::ostream& out, const report& r);
void write_csv(std::ostream& out, const report& r);
void write_json(std::ostream& out, const report& r);
void write_html(std::ostream& out, const report& r);

// A figure as the benchmark prints it (6 significant digits), "-" when missing.
std::string figure_text(double value);

// A ratio to the baseline as the views show it ("0.953"), and the change it is ("-4.7 %").
std::string ratio_text(double ratio);
std::string change_text(double ratio);

// Named statistics of a test's spread over the team, in the order every format uses.
struct spread_statistic {
    const char* key;
    const char* name;
    bool in_rate_unit;  // else a plain ratio
    double thread_spread::*member;
};
const std::vector<spread_statistic>& spread_statistics();

}  // namespace compare
