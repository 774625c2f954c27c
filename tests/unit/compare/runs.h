// Small runs made in code, for the tests of the judging and the writing.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compare/judging/table.h"
#include "compare/reading/parse.h"

namespace compare {

// A checked-in run of tests/compare/fixtures, byte for byte.
inline std::string fixture_text(const std::string& name) {
    std::ifstream in(std::string(COMPARE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A text that must read as a run, labelled.
inline run parsed(const std::string& text, const std::string& label, const parse_options& options = {}) {
    run r;
    parse_error error;
    EXPECT_TRUE(parse_run(text, options, r, error))
        << error.line << ": expected " << error.expected << ", found " << error.found;
    r.path = label + ".txt";
    r.label = label;
    return r;
}

// The text with its first `from` replaced.
inline std::string with(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

constexpr std::size_t single_files_index = 0;

// A complete run of two threads with only its single-thread file handling.
inline run run_of(const std::string& label, double files_per_second) {
    run r;
    r.label = label;
    r.threads = 2;
    r.complete = true;
    r.single[index(test::file_handling)] = {131072 / files_per_second, files_per_second};
    return r;
}

// The baseline is "base"; every other label is one group compared with it.
inline std::vector<against_baseline> compared(const std::vector<run>& runs, double fail_below) {
    table_view table;
    std::string error;
    view_settings settings;
    settings.fail_below = fail_below;
    EXPECT_TRUE(make_table(runs, settings, table, error)) << error;
    std::vector<against_baseline> out;
    for (std::size_t g = 1; g < table.groups.size(); ++g) {
        out.push_back(table.against[g][single_files_index]);
    }
    return out;
}

inline std::vector<run> groups_of(const std::vector<double>& base, const std::vector<double>& other) {
    std::vector<run> runs;
    for (const double v : base) {
        runs.push_back(run_of("base", v));
    }
    for (const double v : other) {
        runs.push_back(run_of("other", v));
    }
    return runs;
}

}  // namespace compare
