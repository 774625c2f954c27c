#include "compare/reading/record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "compare/ground/in_parallel.h"
#include "compare/ground/spelling.h"
#include "compare/reading/bounded_read.h"
#include "compare/reading/result_name.h"
#include "state/names.h"

namespace compare {
namespace {

struct record_read {
    std::string path;
    double started = missing;
    std::array<served, figure_count> served_by{};
    figure_latencies latency{};
    std::string why_not;  // empty when read, or when it is no record at all
    bool is_record = false;
};

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Whether the regular file `name` of the directory opens as a JSON object: its first byte
// that is not blank is "{". Never through a link, never waiting on a FIFO.
bool opens_as_object(int directory, const char* name) {
    const int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    char head[64];
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        got = ::read(fd, head, sizeof head);
    }
    ::close(fd);
    for (ssize_t i = 0; i < got; ++i) {
        if (head[i] != ' ' && head[i] != '\n' && head[i] != '\t' && head[i] != '\r') {
            return head[i] == '{';
        }
    }
    return false;
}

// The files of a run's directory that may be records: regular, not named as a result, not
// the environment or a reason, and opening as a JSON object.
std::vector<std::string> candidates_in(const std::string& directory) {
    std::vector<std::string> found;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return found;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return found;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) {
            continue;
        }
        if (name == environment_file || name == "failed" || is_result_file_name(name)) {
            continue;
        }
        if (opens_as_object(::dirfd(listing), entry->d_name)) {
            found.push_back(directory + "/" + std::string(name));
        }
    }
    ::closedir(listing);
    return found;
}

served served_of(const nlohmann::json& value) {
    if (!value.is_string()) {
        return served::unknown;
    }
    const std::string& s = value.get_ref<const std::string&>();
    return s == "device"       ? served::device
           : s == "page cache" ? served::page_cache
           : s == "both"       ? served::both
                               : served::unknown;
}

// A latency a record gives: a positive finite number of nanoseconds, else missing.
double nanoseconds_of(const nlohmann::json& latency, const char* key) {
    const auto at = latency.find(key);
    if (at == latency.end() || !at->is_number()) {
        return missing;
    }
    const double value = at->get<double>();
    return value > 0 && std::isfinite(value) ? value : missing;
}

// Its keys are the record's; of its values only the figures are kept: the environment and
// every thread's entries, most of a record's bytes, are read past, never built.
bool keep_what_is_read(int depth, nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    return !(event == nlohmann::json::parse_event_t::key && depth == 1 &&
             (parsed == "per_thread" || parsed == "environment"));
}

void read_record(record_read& r, std::string& text) {
    std::string error;
    if (!read_whole(r.path, text, error, true, largest_record)) {
        // It opened as a JSON object: what may be a record and cannot be read is said.
        r.is_record = error != "No such file or directory";
        r.why_not = error;
        return;
    }
    if (!nested_at_most(text, 8)) {
        r.is_record = true;
        r.why_not = "nested deeper than a run record is";
        return;
    }
    bool threads_said = false;
    const nlohmann::json parsed = nlohmann::json::parse(
        text,
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
            threads_said =
                threads_said || (event == nlohmann::json::parse_event_t::key && depth == 1 && value == "per_thread");
            return keep_what_is_read(depth, event, value);
        },
        false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return;
    }
    // A record says it is one by its keys; any other JSON object beside a run is not read.
    for (const char* key : {"schema", "mode", "started", "figures"}) {
        if (parsed.find(key) == parsed.end()) {
            return;
        }
    }
    if (!threads_said) {
        return;
    }
    r.is_record = true;
    const auto& schema = parsed["schema"];
    const auto& figures = parsed["figures"];
    if (!schema.is_number_integer() || schema.get<long long>() != 1) {
        r.why_not = "a run record of a schema this program does not read";
        return;
    }
    r.started = parsed["started"].is_string() ? iso_utc_time(parsed["started"].get<std::string>()) : missing;
    if (!has(r.started) || !figures.is_object()) {
        r.why_not = "a run record without its start time or its figures";
        return;
    }
    for (std::size_t f = 0; f < figures_with_latency; ++f) {  // a record has the single and overall ones
        const auto at = figures.find(figure_key(figure_at(f)));
        if (at == figures.end() || !at->is_object()) {
            continue;
        }
        if (at->contains("served_by")) {
            r.served_by[f] = served_of((*at)["served_by"]);
        }
        const auto latency = at->find("latency_ns");
        if (latency != at->end() && latency->is_object()) {
            r.latency[f] = {static_cast<float>(nanoseconds_of(*latency, "p50")),
                            static_cast<float>(nanoseconds_of(*latency, "p99")),
                            static_cast<float>(nanoseconds_of(*latency, "p99_9"))};
        }
    }
}

}  // namespace

namespace {

// The records of one directory, read and matched to its runs; what could not be read, said.
void read_directory(const std::string& directory, const std::vector<std::size_t>& here, std::vector<run>& runs,
                    std::vector<std::string>& said) {
    thread_local std::string text;  // reused from one record to the next
    std::vector<record_read> records;
    for (std::string& path : candidates_in(directory)) {
        records.push_back({std::move(path), missing, {}, {}, {}, false});
        read_record(records.back(), text);
    }
    std::vector<const record_read*> usable;
    for (const record_read& r : records) {
        if (!r.why_not.empty()) {
            said.push_back(printable(r.path, 400) + ": " + r.why_not + "; its run is read as without one");
        } else if (r.is_record) {
            usable.push_back(&r);
        }
    }
    for (const std::size_t i : here) {
        const record_read* match = usable.size() == 1 && here.size() == 1 ? usable.front() : nullptr;
        for (const record_read* r : usable) {
            if (has(runs[i].own_time) && std::fabs(r->started - runs[i].own_time) <= 2) {
                match = r;
            }
        }
        if (match != nullptr) {
            runs[i].served_by = match->served_by;
            runs[i].latency = std::make_unique<figure_latencies>(match->latency);
        }
    }
}

}  // namespace

void read_records(std::vector<run>& runs, std::vector<std::string>& notes) {
    std::map<std::string, std::vector<std::size_t>> runs_of_directory;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].path != "-") {
            runs_of_directory[directory_of(runs[i].path)].push_back(i);
        }
    }
    std::vector<const std::pair<const std::string, std::vector<std::size_t>>*> directories;
    directories.reserve(runs_of_directory.size());
    for (const auto& entry : runs_of_directory) {
        directories.push_back(&entry);
    }
    // Each directory's runs are its own, so the directories are read side by side.
    std::vector<std::vector<std::string>> said(directories.size());
    for_each_index(directories.size(), [&](std::size_t d) {
        read_directory(directories[d]->first, directories[d]->second, runs, said[d]);
    });
    for (std::vector<std::string>& lines : said) {
        notes.insert(notes.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
}

}  // namespace compare
