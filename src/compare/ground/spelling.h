// How numbers, times and bytes are spelt in every output and message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace compare {

// A number as the benchmark prints it: the stream's default form, 6 significant digits.
std::string printed_number(double value);

// A figure as the views show it: printed so, or "-" when missing.
std::string figure_text(double value);

// A ratio as the views show it: "0.953".
std::string ratio_text(double ratio);

// An interval of ratios ("0.912–0.987") and a p-value to two digits ("0.0031").
std::string interval_text(double low, double high);
std::string p_text(double p);

// A number in a printf format of a few characters: "%.1f %%".
std::string printed_as(const char* format, double value);

// A time as ISO 8601 in UTC, "2026-11-16T03:00:00Z"; "-" when missing.
std::string iso_time(double seconds);

// A latency in nanoseconds as people read one: "575 ns", "14.3 µs", "7.35 ms"; "-" when missing.
std::string nanoseconds_text(double ns);

// One byte as \xNN, the spelling of a byte that must not reach a terminal or a cell raw.
std::string escaped_byte(unsigned char byte);

// A name as every format spells it: itself when it is UTF-8 (which every format can hold)
// with no backslash; otherwise each byte that is not part of a UTF-8 character as \xNN and
// each backslash as \\. A spelling has a backslash only when it was spelt so, so two names
// are never spelt alike.
bool is_utf8(std::string_view text);
std::string name_spelling(std::string_view text);

// The length of the UTF-8 character at text[i], or 0 when none starts there.
std::size_t utf8_length(std::string_view text, std::size_t i);

// Text from an input as it may stand in one line of a message or a view: control bytes and
// bytes past ASCII as \n, \t or \xNN, a backslash and a quote escaped, and at most `limit`
// characters of it.
std::string printable(std::string_view text, std::size_t limit = 80);

// "a, b, c and 4 more": the first few of many names, as they are.
std::string first_few(const std::vector<std::string>& names);

}  // namespace compare
