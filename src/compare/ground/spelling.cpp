#include "compare/ground/spelling.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "compare/ground/run.h"

namespace compare {

// As printf's %g spells it (6 significant digits, the C locale), which to_chars promises
// for the general format with a precision, at a fraction of printf's cost.
// A NaN has no sign worth printing: to_chars would spell inf × 0 "-nan".
std::string printed_number(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, end.ptr);
}

std::string figure_text(double value) { return has(value) ? printed_number(value) : "-"; }

// Sized by snprintf's own count: a "%.3f" of 4.6e49 is 54 characters, and a buffer of a
// guessed size would cut its digits and whatever the format puts after them.
std::string printed_as(const char* format, double value) {
    const int length = std::snprintf(nullptr, 0, format, value);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value);
    text.pop_back();
    return text;
}

std::string ratio_text(double ratio) { return printed_as("%.3f", ratio); }

namespace {

// An interval's bound: three decimals say nothing of 1e30 or 1e-30 but their digits or 0.000,
// so a bound past a thousandfold either way is said to be (the JSON and CSV keep the value).
constexpr double widest_bound = 1000;
std::string bound_text(double bound) {
    if (bound > widest_bound) {
        return "> 1000";
    }
    if (bound < 1 / widest_bound) {
        return "< 0.001";
    }
    return ratio_text(bound);
}

}  // namespace

std::string interval_text(double low, double high) { return bound_text(low) + "–" + bound_text(high); }

std::string p_text(double p) { return printed_as("%.2g", p); }

std::string nanoseconds_text(double ns) {
    if (!has(ns) || !std::isfinite(ns)) {
        return "-";
    }
    if (ns < 1e3) {
        return printed_as("%.0f ns", ns);
    }
    if (ns < 1e6) {
        return printed_as("%.3g µs", ns / 1e3);
    }
    return ns < 1e9 ? printed_as("%.3g ms", ns / 1e6) : printed_as("%.3g s", ns / 1e9);
}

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

// RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xbf) {
            return 0;
        }
    }
    return length;
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string name_spelling(std::string_view text) {
    if (text.find('\\') == std::string_view::npos && is_utf8(text)) {
        return std::string(text);
    }
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        if (length == 0) {
            out += escaped_byte(static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (text[i] == '\\') {
            out += '\\';
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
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

std::string first_few(const std::vector<std::string>& names) {
    constexpr std::size_t named_at_most = 3;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < named_at_most; ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    if (names.size() > named_at_most) {
        text += " and " + std::to_string(names.size() - named_at_most) + " more";
    }
    return text;
}

}  // namespace compare
