// What the data say of a figure, by one rule for the table and the history, and the words
// for it.
#pragma once

#include <array>
#include <string>

#include "compare/ground/run.h"
#include "compare/ground/settings.h"

namespace compare {

enum class verdict { none, slower, faster, within_noise, too_few_runs };

// The table's words: "slower", "faster", "within noise", "too few runs"; "" for none (the
// baseline, or no figure).
const char* verdict_text(verdict v);

// The history's: the same, but "no change found" for a figure that was searched and is within
// noise, and "not judged" for one --figures left out.
const char* history_verdict_text(verdict v);

// What --fail-below finds of one figure: shown below the threshold (its interval wholly under
// it), shown not below it (the interval's low end at or above it), or neither; a figure not
// gated, or no threshold, is none of them.
enum class gate_finding { not_gated, below, not_below, unshown };

// The gate's finding of a figure whose interval (at the level it was judged at) is
// [low, high], called `said`.
gate_finding gate_of(verdict said, double low, double high, const view_settings& settings);

// How a figure's finding is shown, in every writer alike: the colour of its words, its bars.
// Below the gate's threshold outranks the direction of the change.
enum class tone { same, worse, better, below };
tone tone_of(verdict said, gate_finding gate);

// What a tested figure is said to be: slower or faster when the adjusted p-value is at most
// alpha and the change at least --min-change, within noise otherwise.
verdict called(double p_value, double ratio, const view_settings& settings);

// value < threshold × reference, but for the last bits a product of printed figures can
// lose: exactly at the threshold passes. False when any of them is missing.
bool below(double value, double threshold, double reference);

}  // namespace compare
