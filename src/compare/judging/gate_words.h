// The gate's sentences, decided once in judging: which figures have too few runs to decide,
// which the gate could not show at or above --fail-below, and which it found below it. The
// text, the page and standard error say the same lines.
#pragma once

#include <string>
#include <vector>

#include "compare/judging/fleet.h"
#include "compare/judging/history.h"
#include "compare/judging/table.h"

namespace compare {

struct gate_words {
    // A line per group or machine with too few runs, how many each side has and needs.
    std::vector<std::string> undecided;
    // With --fail-below: a line per group or machine naming the figures tested whose interval
    // reaches below it, the lowest low end first; in a fleet, one line for all.
    std::vector<std::string> unshown;
    // With --fail-below: a line per group or machine naming the figures surely below it, with
    // their ratio and interval, the lowest first; in a fleet, one line for all.
    std::vector<std::string> below;
};

gate_words gate_words_of(const table_view& table, const view_settings& settings);
gate_words gate_words_of(const history_view& history, const view_settings& settings);
gate_words gate_words_of(const fleet_view& fleet, const view_settings& settings);

}  // namespace compare
