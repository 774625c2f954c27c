// dunmere-compare's exit statuses beside 0.
#pragma once

namespace compare {

constexpr int exit_below = 1;      // --fail-below found a figure surely below it
constexpr int exit_error = 2;      // an input that does not fit, runs that cannot be compared, a usage error
constexpr int exit_undecided = 3;  // nothing below --fail-below, but too few runs to decide

}  // namespace compare
