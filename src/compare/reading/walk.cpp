#include "compare/reading/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "compare/ground/run.h"
#include "compare/reading/result_name.h"
#include "report/lines.h"
#include "state/names.h"

namespace compare {
namespace {

namespace fs = std::filesystem;

std::string default_label(const std::string& path) {
    const fs::path p(path);
    std::string holder = p.parent_path().filename().string();
    if (!holder.empty() && holder != "." && holder != "..") {
        return holder;
    }
    return std::string(result_name_stamp(p.filename().string()));
}

// A collection's directory is named by the UTC time it was made: YYYYMMDDTHHMMSSZ, so that
// the newest is the greatest name.
bool is_collection_name(std::string_view name) {
    constexpr std::string_view shape = "ddddddddTddddddZ";
    if (name.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char want = shape[i];
        if (want == 'd' ? (name[i] < '0' || name[i] > '9') : name[i] != want) {
            return false;
        }
    }
    return true;
}

// An entry's type; some file systems do not say, and then it is asked, without following a link.
unsigned char entry_type(DIR* directory, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type;
    }
    struct stat status {};
    if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return DT_UNKNOWN;
    }
    return S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
}

}  // namespace

file_start start_of(int directory, const char* name) {
    constexpr std::string_view banner(product_head, sizeof product_head - 1);
    // A console transcript opens with the blank line the console prints before the banner.
    constexpr std::size_t head = sizeof product_head;
    const int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return file_start::other;
    }
    char text[head];
    std::size_t got = 0;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        while (got < head) {
            const ssize_t n = ::read(fd, text + got, head - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    const std::string_view read(text, got);
    if (read.substr(0, banner.size()) == banner ||
        (read.size() == head && read.front() == '\n' && read.substr(1) == banner)) {
        return file_start::banner;
    }
    const std::size_t first = read.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && read[first] == '{' ? file_start::json_object : file_start::other;
}

namespace {

// Every result file below a directory, walked by descriptors: each directory opened relative
// to the one above it and never through a link, its entries read in large batches, no
// file looked at twice. `path` is the directory's path with a trailing slash; it grows and
// shrinks as the walk goes down and up, so no level keeps a copy. A directory that may not
// be read is passed over; any other error ends the walk with its errno. Each level holds a
// descriptor and a buffer, so the walk goes no deeper than deepest_walk levels: a fleet's
// runs lie two or three down, and a chain of thousands costs nothing.
constexpr int deepest_walk = 32;
// A collection being made (".20261218T030000Z.partial"): the scheduled run and the node
// step make each aside and give it its name when it is whole, so a run still under way is
// neither read as a run nor as a machine that failed.
bool is_being_made(std::string_view name) {
    constexpr std::string_view suffix = ".partial";
    return name.size() > suffix.size() + 1 && name.front() == '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// What a walk gathers as it goes, so that no directory is read twice: the result files; the
// directories right below the argument (a fleet's machines); the path of every directory
// right inside a machine's (two levels down) that is named as a collection; and the files
// passed over. In a directory that holds no file of the benchmark's own name, a regular file
// that begins with its banner is a result file too (renamed), and one that begins with a
// blank line and the banner a console transcript; every other file there is passed over.
struct walk_state {
    std::string path;  // of the directory being read, with a trailing slash
    std::vector<std::string> found;
    std::vector<std::string> directories;
    std::vector<std::string> collections;
    std::size_t passed_over = 0;
};

int walk(int directory_fd, walk_state& state, int depth);

// Down into the directory `name`; one that may not be read is passed over (0).
int descend(DIR* directory, std::string_view name, walk_state& state, int depth) {
    const int below =
        ::openat(::dirfd(directory), std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) {
        return errno == EACCES ? 0 : errno;
    }
    if (depth == 1) {
        state.directories.emplace_back(name);
    }
    if (depth == 2 && is_collection_name(name)) {
        state.collections.emplace_back(state.path).append(name);
    }
    const std::size_t length = state.path.size();
    state.path.append(name).push_back('/');
    const int failure = walk(below, state, depth + 1);
    state.path.resize(length);
    return failure;
}

// Beside files of the benchmark's own name, the others are its transcripts and notes.
void look_at_others(DIR* directory, const std::vector<std::string>& others, walk_state& state) {
    for (const std::string& name : others) {
        const file_start start = start_of(::dirfd(directory), name.c_str());
        if (start == file_start::banner) {
            state.found.emplace_back(state.path).append(name);
        } else if (start == file_start::other) {
            ++state.passed_over;
        }
    }
}

int walk(int directory_fd, walk_state& state, int depth) {
    DIR* directory = ::fdopendir(directory_fd);
    if (directory == nullptr) {
        const int failure = errno;
        ::close(directory_fd);
        return failure;
    }
    int failure = 0;
    bool named_here = false;
    std::vector<std::string> others;  // regular files not named as results, looked at after
    while (failure == 0) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            failure = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const unsigned char type = entry_type(directory, entry);
        if (type == DT_REG && is_result_file_name(name)) {
            state.found.emplace_back(state.path).append(name);
            named_here = true;
        } else if (type == DT_REG && name != "failed" && name != environment_file) {  // a reason, an environment
            others.emplace_back(name);
        } else if (type == DT_DIR && !is_being_made(name) && depth < deepest_walk) {
            failure = descend(directory, name, state, depth);
        }
    }
    if (!named_here && failure == 0) {
        look_at_others(directory, others, state);
    }
    ::closedir(directory);
    return failure;
}

// The result files under the directory `argument`, in the order of their paths so that
// every run reads the same, and what else the walk gathered (walk_state); the error's errno,
// or 0.
int result_files_under(const std::string& argument, walk_state& state) {
    const int fd = ::open(argument.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES ? 0 : errno;
    }
    state.path = argument;
    if (state.path.back() != '/') {
        state.path.push_back('/');
    }
    const int failure = walk(fd, state, 1);
    std::sort(state.found.begin(), state.found.end());
    return failure;
}

// The first line of a machine's `failed` file: a regular file only, never through a link,
// and no more of it than a reason needs.
std::string failure_reason(const std::string& machine) {
    constexpr std::size_t longest = 4096;
    const int fd = ::open((machine + "/failed").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return "no result file";
    }
    struct stat status {};
    std::string line(longest, '\0');
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        do {
            got = ::read(fd, line.data(), line.size());
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    if (got <= 0) {
        return "no result file";
    }
    line.resize(static_cast<std::size_t>(got));
    line.resize(std::min(line.size(), line.find('\n')));
    return line;
}

}  // namespace

namespace {

// The collections a fleet reads of a machine that keeps them: its newest, for its figures and
// its reason, and the few before it, for its own run-to-run noise. Names are UTC stamps, so
// the greatest is the newest.
struct collections_read {
    std::string newest;
    std::vector<std::string> earlier;  // newest first, at most earlier_collections_read
};
// How long a run may take: the schedule's unit stops a start that takes longer.
constexpr std::time_t longest_run = std::time_t{4} * 3600;

// A collection whose run is still under way: no result file and no `failed` in it yet, and
// its transcript written to within the longest run's time. Never through a link.
bool under_way(const std::string& collection) {
    const int fd = ::open(collection.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    DIR* directory = ::fdopendir(fd);
    if (directory == nullptr) {
        ::close(fd);
        return false;
    }
    struct stat status {};
    bool running = ::fstatat(fd, "failed", &status, AT_SYMLINK_NOFOLLOW) != 0 &&
                   ::fstatat(fd, "transcript.txt", &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
                   status.st_mtime >= std::time(nullptr) - longest_run;
    while (running) {
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            break;
        }
        running = !is_result_file_name(entry->d_name);
    }
    ::closedir(directory);
    return running;
}

// `holder` is the directory the collections `names` are in, with its slash. A newest week
// whose run is under way is passed over for the one before it, with a note: its machine
// is not FAILED while it runs.
collections_read read_of(std::vector<std::string> names, const std::string& holder, std::vector<std::string>& notes) {
    std::sort(names.begin(), names.end(), std::greater<>());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    while (names.size() > 1 && under_way(holder + names.front())) {
        notes.push_back(holder + names.front() + ": a run under way, its week before is read");
        names.erase(names.begin());
    }
    collections_read out;
    out.newest = names.front();
    names.resize(std::min(names.size(), earlier_collections_read + 1));
    out.earlier.assign(names.begin() + 1, names.end());
    return out;
}

// A collection's name that a fleet can take as one of a machine's weeks: a real time, and
// not later than a day from now (a clock a little ahead is no reason to lose a week).
bool week_name(std::string_view name, const std::string& where, std::vector<std::string>& notes) {
    const double when = collection_time(name);
    if (!has(when)) {
        notes.push_back(where + ": named as a collection but by no real time: left out");
        return false;
    }
    if (when > static_cast<double>(std::time(nullptr)) + 86400) {
        notes.push_back(where + ": a collection named by a time to come: left out");
        return false;
    }
    return true;
}

// The files of the collections left out go with them.
void drop_refused(std::size_t below, const std::vector<std::string>& refused, std::vector<std::string>& files) {
    if (refused.empty()) {
        return;
    }
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const std::string& file) {
                                   return std::any_of(refused.begin(), refused.end(), [&](const std::string& p) {
                                       return file.compare(below, p.size(), p) == 0;
                                   });
                               }),
                files.end());
}

// Each machine that keeps collections, by its name ("" for a labelled directory argument,
// whose collections lie right below it).
using machine_collections = std::map<std::string, collections_read, std::less<>>;

// The machine's newest collection, or nullptr when it keeps none.
const std::string* newest_of(const machine_collections& kept, std::string_view machine) {
    const auto at = kept.find(machine);
    return at != kept.end() ? &at->second.newest : nullptr;
}

// The files of machines that keep collections parted by collection: those of a newest one
// stay in `files`, those of an earlier one read go to `earlier`, the rest are dropped. Files
// of machines that keep none stay. `below` is where a machine's name starts in each path.
void part_by_collection(std::size_t below, bool machine_named, const machine_collections& kept,
                        std::vector<std::string>& files, std::vector<std::string>& earlier) {
    std::vector<std::string> newest;
    for (std::string& file : files) {
        const std::string_view relative = std::string_view(file).substr(below);
        const std::size_t slash = machine_named ? relative.find('/') : 0;
        const auto machine = kept.find(machine_named ? relative.substr(0, slash) : std::string_view());
        if (machine == kept.end() || slash == std::string_view::npos) {
            newest.push_back(std::move(file));
            continue;
        }
        const std::string_view rest = relative.substr(machine_named ? slash + 1 : 0);
        const std::string_view collection = rest.substr(0, rest.find('/'));
        const std::vector<std::string>& before = machine->second.earlier;
        if (collection == machine->second.newest) {
            newest.push_back(std::move(file));
        } else if (std::find(before.begin(), before.end(), collection) != before.end()) {
            earlier.push_back(std::move(file));
        }
    }
    files = std::move(newest);
}

// One directory argument as it is read: what its walk found, then the weeks its machines keep.
struct directory_read {
    std::string base;                    // the argument, with a trailing slash
    const std::string* label = nullptr;  // the machine it is, when labelled or keeping weeks
    bool fleet = false;
    walk_state walked;
    machine_collections kept;
    std::vector<std::string> earlier;  // the files of the earlier collections read
};

// A labelled directory is one machine: when it keeps collections, its newest, and the few
// before it as `earlier`. True when its newest holds no run: the machine is FAILED, with the
// reason, and then its weeks are no machines.
bool one_machines_weeks(directory_read& d, found_inputs& found) {
    std::vector<std::string>& machines = d.walked.directories;
    std::vector<std::string> names;
    std::vector<std::string> refused;
    for (const std::string& name : machines) {
        if (!is_collection_name(name)) {
            continue;
        }
        if (week_name(name, d.base + name, found.notes)) {
            names.push_back(name);
        } else {
            refused.push_back(name + "/");
        }
    }
    drop_refused(d.base.size(), refused, d.walked.found);
    if (names.empty()) {
        return false;
    }
    d.kept.emplace("", read_of(std::move(names), d.base, found.notes));
    part_by_collection(d.base.size(), false, d.kept, d.walked.found, d.earlier);
    machines.clear();
    if (!d.walked.found.empty()) {
        return false;
    }
    found.without_result.push_back({*d.label, failure_reason(d.base + d.kept.begin()->second.newest)});
    return true;
}

// In a fleet of machines that keep collections (the walk's `collections`, "machine/stamp"
// below the argument), each machine's newest and the few before it as `earlier`.
void machines_weeks(directory_read& d, std::vector<std::string>& notes) {
    const std::size_t below = d.base.size();
    std::map<std::string, std::vector<std::string>, std::less<>> names;
    std::vector<std::string> refused;  // "machine/stamp/"
    for (const std::string& path : d.walked.collections) {
        const std::string_view relative = std::string_view(path).substr(below);
        const std::size_t slash = relative.find('/');
        if (week_name(relative.substr(slash + 1), path, notes)) {
            names[std::string(relative.substr(0, slash))].emplace_back(relative.substr(slash + 1));
        } else {
            refused.emplace_back(relative).push_back('/');
        }
    }
    drop_refused(below, refused, d.walked.found);
    for (auto& [machine, its] : names) {
        d.kept.emplace(machine, read_of(std::move(its), d.base + machine + "/", notes));
    }
    part_by_collection(below, true, d.kept, d.walked.found, d.earlier);
}

// The name a directory argument has itself: "host-01/" and "host-01/." are host-01, "." is
// the current directory's own name.
std::string own_name(const std::string& argument) {
    std::error_code error;
    fs::path p = fs::absolute(argument, error).lexically_normal();
    if (p.filename().empty()) {
        p = p.parent_path();
    }
    return p.filename().string();
}

// The directory's runs as sources; in a fleet, the machines they belong to.
std::set<std::string, std::less<>> add_runs(directory_read& d, found_inputs& found) {
    const std::size_t below = d.base.size();
    // A machine is the first directory below the argument on a result file's path.
    std::set<std::string, std::less<>> with_runs;
    found.sources.reserve(found.sources.size() + d.walked.found.size() + d.earlier.size());
    for (std::string& file : d.walked.found) {
        std::string machine;
        if (d.fleet) {
            const std::string_view relative = std::string_view(file).substr(below);
            const std::size_t slash = relative.find('/');
            with_runs.emplace(relative.substr(0, slash));
            if (slash != std::string_view::npos) {
                machine = relative.substr(0, slash);
            }
        }
        // In a fleet a run belongs to its machine however deep it lies: two machines'
        // "run1" directories are two machines, not one.
        std::string file_label = d.label != nullptr ? *d.label : !machine.empty() ? machine : default_label(file);
        found.sources.push_back({std::move(file), std::move(file_label), true, std::move(machine)});
    }
    // The earlier collections' runs are their machines' own noise: they never make a machine
    // one with a result.
    for (std::string& file : d.earlier) {
        const std::string_view relative = std::string_view(file).substr(below);
        std::string machine = d.label != nullptr ? std::string() : std::string(relative.substr(0, relative.find('/')));
        std::string file_label = d.label != nullptr ? *d.label : machine;
        found.sources.push_back({std::move(file), std::move(file_label), true, std::move(machine), true});
    }
    return with_runs;
}

// The runs found under one directory argument, and in a fleet its machines without one.
void add_directory(const std::string& argument, const std::string* label, search_for searched, found_inputs& found) {
    directory_read d;
    const int failure = result_files_under(argument, d.walked);
    found.passed_over += d.walked.passed_over;
    if (failure != 0) {
        found.errors.push_back(argument + ": " + std::strerror(failure));
        return;
    }
    const std::vector<std::string>& machines = d.walked.directories;
    // A directory that keeps collections is one machine's, as it is inside a fleet, named by
    // its own name as a label would name it: its weeks are not machines.
    std::string machine_name;
    if (label == nullptr && std::any_of(machines.begin(), machines.end(), is_collection_name)) {
        machine_name = own_name(argument);
        label = &machine_name;
    }
    d.base = argument.back() == '/' ? argument : argument + "/";
    d.label = label;
    d.fleet = searched.machines;
    bool labelled_failed = false;
    if (d.fleet && searched.newest_only && label != nullptr) {
        labelled_failed = one_machines_weeks(d, found);
    } else if (d.fleet && searched.newest_only) {
        machines_weeks(d, found.notes);
    }
    // A fleet's directory of machines that have none is not empty: they are FAILED.
    if (d.walked.found.empty() && (!d.fleet || machines.empty()) && !labelled_failed) {
        found.errors.push_back(argument + ": no result file in it");
    }
    const std::set<std::string, std::less<>> with_runs = add_runs(d, found);
    for (const std::string& machine : d.fleet ? machines : std::vector<std::string>{}) {
        if (with_runs.find(machine) == with_runs.end()) {
            // A machine's reason is in its newest collection, when it keeps them.
            const std::string* collection = newest_of(d.kept, machine);
            const std::string where = collection != nullptr ? d.base + machine + "/" + *collection : d.base + machine;
            found.without_result.push_back({machine, failure_reason(where)});
        }
    }
}

}  // namespace

found_inputs find_inputs(const std::vector<std::string>& arguments, const std::vector<std::string>& labels,
                         search_for searched) {
    found_inputs found;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const std::string* label = i < labels.size() && !labels[i].empty() ? &labels[i] : nullptr;
        std::error_code error;
        if (argument == "-" || !fs::is_directory(argument, error)) {
            found.sources.push_back({argument,
                                     label != nullptr  ? *label
                                     : argument == "-" ? "stdin"
                                                       : default_label(argument),
                                     false,
                                     {}});
            continue;
        }
        add_directory(argument, label, searched, found);
    }
    std::sort(found.without_result.begin(), found.without_result.end(),
              [](const machine_without_result& a, const machine_without_result& b) { return a.label < b.label; });
    return found;
}

}  // namespace compare
