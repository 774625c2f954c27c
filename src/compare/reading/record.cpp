#include "compare/reading/record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "compare/ground/in_parallel.h"
#include "compare/ground/spelling.h"
#include "compare/reading/bounded_read.h"
#include "compare/reading/result_name.h"
#include "compare/reading/walk.h"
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
        if (start_of(::dirfd(listing), entry->d_name) == file_start::json_object) {
            found.push_back(directory + "/" + std::string(name));
        }
    }
    ::closedir(listing);
    return found;
}

// What a record is read for, event by event, nothing built: a fleet may hold a hundred
// thousand records, and a tree of each would cost more than reading its runs. Its keys
// say it is a record; of its values only the schema, the start and each figure's served_by
// and latencies are kept. nlohmann's SAX parser keeps its own stack, so no depth of brackets
// costs this program's; past 8 the record is refused.
struct record_sax {
    static constexpr std::array<std::string_view, 5> top_keys{"schema", "mode", "started", "figures", "per_thread"};
    static constexpr int deepest = 8;
    record_read& r;
    int depth = 0;  // containers open
    int top = -1;   // the top-level key being read, in top_keys
    int figure = -1;
    int field = -1;     // within a figure: 0 served_by, 1 latency_ns
    int quantile = -1;  // within latency_ns: 0 p50, 1 p99, 2 p99_9
    bool object = false;
    bool figures_object = false;
    bool deep = false;
    std::array<bool, top_keys.size()> seen{};
    long long schema = -1;
    std::string started;

    explicit record_sax(record_read& into) : r(into) {}

    bool key(std::string& k) {
        if (depth == 1) {
            const auto* const at = std::find(top_keys.begin(), top_keys.end(), k);
            top = at == top_keys.end() ? -1 : static_cast<int>(at - top_keys.begin());
            if (top >= 0) {
                seen[static_cast<std::size_t>(top)] = true;
            }
        } else if (depth == 2 && top == 3) {
            static const std::array<std::string, figures_with_latency> figure_keys = [] {
                std::array<std::string, figures_with_latency> keys;
                for (std::size_t f = 0; f < keys.size(); ++f) {
                    keys[f] = figure_key(figure_at(f));
                }
                return keys;
            }();
            const auto* const at = std::find(figure_keys.begin(), figure_keys.end(), k);
            figure = at == figure_keys.end() ? -1 : static_cast<int>(at - figure_keys.begin());
        } else if (depth == 3 && figure >= 0) {
            field = k == "served_by" ? 0 : k == "latency_ns" ? 1 : -1;
        } else if (depth == 4 && field == 1) {
            quantile = k == "p50" ? 0 : k == "p99" ? 1 : k == "p99_9" ? 2 : -1;
        }
        return true;
    }
    bool string(std::string& value) {
        if (depth == 1 && top == 2) {
            started = value;
        } else if (depth == 3 && figure >= 0 && field == 0) {
            r.served_by[static_cast<std::size_t>(figure)] = value == "device"       ? served::device
                                                            : value == "page cache" ? served::page_cache
                                                            : value == "both"       ? served::both
                                                                                    : served::unknown;
        }
        return true;
    }
    bool number(double value, bool integer) {
        if (depth == 1 && top == 0 && integer) {
            schema = static_cast<long long>(value);
        } else if (depth == 4 && figure >= 0 && field == 1 && quantile >= 0 && value > 0 && std::isfinite(value)) {
            latency_quantiles& q = r.latency[static_cast<std::size_t>(figure)];
            (quantile == 0 ? q.p50 : quantile == 1 ? q.p99 : q.p99_9) = static_cast<float>(value);
        }
        return true;
    }
    bool number_integer(std::int64_t value) { return number(static_cast<double>(value), true); }
    bool number_unsigned(std::uint64_t value) { return number(static_cast<double>(value), true); }
    bool number_float(double value, const std::string& /*text*/) { return number(value, false); }
    static bool null() { return true; }
    static bool boolean(bool /*value*/) { return true; }
    static bool binary(nlohmann::json::binary_t& /*value*/) { return true; }
    bool open(bool is_object) {
        object = object || (depth == 0 && is_object);
        figures_object = figures_object || (depth == 1 && top == 3 && is_object);
        deep = ++depth > deepest;
        return !deep;
    }
    bool close() {
        --depth;
        quantile = depth < 4 ? -1 : quantile;
        field = depth < 3 ? -1 : field;
        figure = depth < 2 ? -1 : figure;
        return true;
    }
    bool start_object(std::size_t /*elements*/) { return open(true); }
    bool start_array(std::size_t /*elements*/) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    static bool parse_error(std::size_t /*at*/, const std::string& /*token*/,
                            const nlohmann::detail::exception& /*why*/) {
        return false;
    }
};

void read_record(record_read& r, std::string& text) {
    std::string error;
    if (!read_whole(r.path, text, error, true, largest_record)) {
        // It opened as a JSON object: what may be a record and cannot be read is said.
        r.is_record = error != "No such file or directory";
        r.why_not = error;
        return;
    }
    // As dunmere-drives writes a record, its threads come last, after a line break, which no
    // JSON string holds: read up to them, as they say nothing this program keeps.
    constexpr std::string_view threads_follow = ",\n\"per_thread\":[";
    const std::size_t cut = text.find(threads_follow);
    if (cut != std::string::npos) {
        text.resize(cut);
        text += '}';
    }
    record_sax seen(r);
    // Brackets deeper than a record's are refused as such even where the text is no JSON.
    const bool shallow = nested_at_most(text, record_sax::deepest);
    const bool parsed = shallow && nlohmann::json::sax_parse(text, &seen);
    if (!shallow || seen.deep) {
        r.is_record = true;
        r.why_not = "nested deeper than a run record is";
        return;
    }
    seen.seen[4] = seen.seen[4] || cut != std::string::npos;
    // A record says it is one by its keys; any other JSON object beside a run is not read.
    if (!parsed || !seen.object || std::find(seen.seen.begin(), seen.seen.end(), false) != seen.seen.end()) {
        r.served_by = {};
        r.latency = {};
        return;
    }
    r.is_record = true;
    if (seen.schema != 1) {
        r.why_not = "a run record of a schema this program does not read";
        return;
    }
    r.started = iso_utc_time(seen.started);
    if (!has(r.started) || !seen.figures_object) {
        r.why_not = "a run record without its start time or its figures";
    }
}

}  // namespace

namespace {

// The records of one directory, read and matched to its runs; what could not be read, said.
struct directory_of_runs {
    const std::string& path;
    const std::vector<std::size_t>& runs;  // their places in the runs
};

void read_directory(directory_of_runs here_is, std::vector<run>& runs, bool keep_latencies,
                    std::vector<std::string>& said) {
    const std::string& directory = here_is.path;
    const std::vector<std::size_t>& here = here_is.runs;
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
            if (keep_latencies) {
                runs[i].latency = std::make_unique<figure_latencies>(match->latency);
            }
        }
    }
}

}  // namespace

void read_records(std::vector<run>& runs, const runs_by_directory& grouped, bool keep_latencies,
                  std::vector<std::string>& notes) {
    // Each directory's runs are its own, so the directories are read side by side.
    std::vector<std::vector<std::string>> said(grouped.count());
    for_each_index(said.size(), [&](std::size_t d) {
        const std::vector<std::size_t> here = grouped.runs_in(d);
        read_directory({std::string(directory_of(runs[here.front()].path)), here}, runs, keep_latencies, said[d]);
    });
    for (std::vector<std::string>& lines : said) {
        notes.insert(notes.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
}

}  // namespace compare
