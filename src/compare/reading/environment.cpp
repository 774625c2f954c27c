#include "compare/reading/environment.h"

#include <nlohmann/json.hpp>

#include "compare/ground/in_parallel.h"
#include "compare/ground/spelling.h"
#include "compare/reading/bounded_read.h"
#include "state/names.h"

namespace compare {
namespace {

// At most longest_environment_value characters of a value, never half of one.
std::string cut(std::string value) {
    std::size_t at = 0;
    for (std::size_t characters = 0; at < value.size() && characters < longest_environment_value; ++characters) {
        const std::size_t length = utf8_length(value, at);
        at += length == 0 ? 1 : length;
    }
    if (at < value.size()) {
        value.resize(at);
        value += "...";
    }
    return value;
}

// What a directory's environment.json describes; why not, where it is there and cannot be
// read as a description.
struct description {
    environment values;
    std::string why_not;
};

description describe(const std::string& path) {
    description found;
    std::string text;
    std::string error;
    if (!read_whole(path, text, error, true, largest_environment)) {
        if (error != "No such file or directory") {
            found.why_not = error;
        }
        return found;
    }
    if (!nested_at_most(text, 8)) {
        found.why_not = "nested deeper than a description is";
        return found;
    }
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        found.why_not = "not a JSON object";
        return found;
    }
    for (const char* key : environment_keys) {
        const auto at = parsed.find(key);
        if (at == parsed.end() || at->is_null() || at->is_structured()) {
            continue;  // unknown, or not a value a description gives
        }
        environment_value v{key, cut(at->is_string() ? at->get<std::string>() : at->dump()), at->is_string()};
        found.values.push_back(std::move(v));
    }
    return found;
}

}  // namespace

void read_environments(std::vector<run>& runs, const runs_by_directory& grouped, std::vector<std::string>& notes) {
    // Each directory's runs are its own, so the directories are read side by side; a
    // collection's runs share its file: the last of them takes it, the others a copy.
    std::vector<std::string> said(grouped.count());
    for_each_index(said.size(), [&](std::size_t d) {
        const std::vector<std::size_t> here = grouped.runs_in(d);
        const std::string path = std::string(directory_of(runs[here.front()].path)) + "/" + environment_file;
        description found = describe(path);
        if (!found.why_not.empty()) {
            said[d] = printable(path, 400) + ": " + found.why_not + "; its runs are read as without one";
        }
        for (std::size_t k = 0; k < here.size(); ++k) {
            runs[here[k]].described = k + 1 == here.size() ? std::move(found.values) : found.values;
        }
    });
    for (std::string& line : said) {
        if (!line.empty()) {
            notes.push_back(std::move(line));
        }
    }
}

}  // namespace compare
