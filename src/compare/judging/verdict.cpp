#include "compare/judging/verdict.h"

#include <cmath>

namespace compare {

const char* verdict_text(verdict v) {
    switch (v) {
        case verdict::slower:
            return "slower";
        case verdict::faster:
            return "faster";
        case verdict::within_noise:
            return "within noise";
        case verdict::too_few_runs:
            return "too few runs";
        case verdict::none:
            break;
    }
    return "";
}

const char* history_verdict_text(verdict v) {
    return v == verdict::within_noise ? "no change found" : v == verdict::none ? "not judged" : verdict_text(v);
}

// A ratio is at the threshold when it equals it to the last bits a product of two
// printed figures can lose; exactly at the threshold passes.
bool below(double value, double threshold, double reference) {
    return has(threshold) && has(value) && has(reference) && value < threshold * reference * (1 - 1e-12);
}

gate_finding gate_of(verdict said, double low, double high, const view_settings& settings) {
    if (!has(settings.fail_below)) {
        return gate_finding::not_gated;
    }
    // Below only for a change the test found; not below only when even the interval's worst
    // case is at the threshold or above it.
    if ((said == verdict::slower || said == verdict::faster) && below(high, settings.fail_below, 1)) {
        return gate_finding::below;
    }
    return has(low) && !below(low, settings.fail_below, 1) ? gate_finding::not_below : gate_finding::unshown;
}

tone tone_of(verdict said, gate_finding gate) {
    if (gate == gate_finding::below) {
        return tone::below;
    }
    return said == verdict::slower ? tone::worse : said == verdict::faster ? tone::better : tone::same;
}

verdict called(double p_value, double ratio, const view_settings& settings) {
    const bool sure = p_value <= settings.alpha;
    const bool large = std::fabs(ratio - 1) >= settings.min_change * (1 - 1e-12);
    return !(sure && large) ? verdict::within_noise : ratio < 1 ? verdict::slower : verdict::faster;
}

}  // namespace compare
