#include "compare/ground/spelling.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "compare/ground/run.h"

namespace compare {

// As printf's %g spells it (6 significant digits, the C locale), which to_chars promises
// for the general format with a precision, at a fraction of printf's cost.
std::string printed_number(double value) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, end.ptr);
}

std::string figure_text(double value) { return has(value) ? printed_number(value) : "-"; }

std::string printed_as(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string ratio_text(double ratio) { return printed_as("%.3f", ratio); }

std::string interval_text(double low, double high) { return ratio_text(low) + "–" + ratio_text(high); }

std::string p_text(double p) { return printed_as("%.2g", p); }

std::string confidence_text(double alpha) { return printed_as("%g %%", (1 - alpha) * 100); }

std::string iso_time(double seconds) {
    if (!has(seconds) || !std::isfinite(seconds)) {
        return "-";
    }
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[40];
    if (::gmtime_r(&when, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return "-";
    }
    return text;
}

std::string escaped_byte(unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    return escaped;
}

std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += escaped_byte(byte);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace compare
