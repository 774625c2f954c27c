#include "compare/reading/environment.h"

#include <map>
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

struct described_file {
    std::string path;
    environment values;
    std::string why_not;  // empty when read (or absent)
};

void describe(described_file& file) {
    std::string text;
    std::string error;
    if (!read_whole(file.path, text, error, true, largest_environment)) {
        if (error != "No such file or directory") {
            file.why_not = error;
        }
        return;
    }
    if (!nested_at_most(text, 8)) {
        file.why_not = "nested deeper than a description is";
        return;
    }
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        file.why_not = "not a JSON object";
        return;
    }
    for (const char* key : environment_keys) {
        const auto at = parsed.find(key);
        if (at == parsed.end() || at->is_null() || at->is_structured()) {
            continue;  // unknown, or not a value a description gives
        }
        environment_value v{key, cut(at->is_string() ? at->get<std::string>() : at->dump()), at->is_string()};
        file.values.push_back(std::move(v));
    }
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

void read_environments(std::vector<run>& runs, std::vector<std::string>& notes) {
    std::map<std::string, std::size_t> file_of_directory;
    std::vector<described_file> files;
    std::vector<std::size_t> file_of(runs.size(), 0);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].path == "-") {
            file_of[i] = SIZE_MAX;
            continue;
        }
        const std::string directory = directory_of(runs[i].path);
        const auto [at, added] = file_of_directory.emplace(directory, files.size());
        if (added) {
            files.push_back({directory + "/" + environment_file, {}, {}});
        }
        file_of[i] = at->second;
    }
    for_each_index(files.size(), [&](std::size_t f) { describe(files[f]); });
    for (const described_file& file : files) {
        if (!file.why_not.empty()) {
            notes.push_back(printable(file.path, 400) + ": " + file.why_not + "; its runs are read as without one");
        }
    }
    // A collection's runs share its file: the last of them takes it, the others a copy.
    std::vector<std::size_t> uses(files.size(), 0);
    for (const std::size_t f : file_of) {
        if (f != SIZE_MAX) {
            ++uses[f];
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (file_of[i] != SIZE_MAX) {
            environment& values = files[file_of[i]].values;
            runs[i].described = --uses[file_of[i]] == 0 ? std::move(values) : values;
        }
    }
}

}  // namespace compare
