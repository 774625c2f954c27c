/*
 * Spells figures, ratios and changes as short texts in fixed buffers, and lists the statistics of
 * a test's spread for writers to loop over.
 */
#include <cstdio>

#include "compare/formats.h"

namespace compare {

std::string figure_text(double value) {
    if (!has(value)) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string ratio_text(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ratio);
    return text;
}

std::string change_text(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f %%", (ratio - 1) * 100);
    return text;
}

const std::vector<spread_statistic>& spread_statistics() {
    // Built on the first call and shared afterwards, so the reference handed out stays valid.
    static const std::vector<spread_statistic> statistics = {
        {"slowest", "slowest", true, &thread_spread::slowest},
        {"median", "median", true, &thread_spread::median},
        {"fastest", "fastest", true, &thread_spread::fastest},
        {"max_over_min", "max/min", false, &thread_spread::max_over_min},
        {"variation", "CV", false, &thread_spread::variation},
        {"team", "team", true, &thread_spread::team},
    };
    return statistics;
}

}  // namespace compare
