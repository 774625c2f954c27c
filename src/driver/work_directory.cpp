#include "driver/work_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The trap every step below avoids: the current directory, and any directory another user
// may write to, can have its entries renamed at any moment. So each name there is looked up
// once, with O_NOFOLLOW, and what came back is checked through its descriptor; from then on
// only descriptors are used, and a directory is removed by name only once it is empty.

constexpr int failed_status = 2;
constexpr int name_attempts = 100;
constexpr char marker_prefix[] = ".dunmere-drives-made.";
constexpr std::size_t random_length = 6;
constexpr std::size_t record_most = 4096;

void say(const std::string& text) { std::fprintf(stderr, "dunmere-drives --work-directory: %s\n", text.c_str()); }

std::string errno_text() { return std::strerror(errno); }

std::string random_suffix(std::size_t length) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<unsigned char> bytes(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = getrandom(bytes.data() + got, length - got, 0);
        if (n < 0 && errno != EINTR) {
            return {};
        }
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string text;
    for (const unsigned char b : bytes) {
        text += alphabet[b % (sizeof alphabet - 1)];
    }
    return text;
}

std::string identity(const struct stat& s) { return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino); }

std::string current_path() {
    std::string path(PATH_MAX, '\0');
    if (getcwd(path.data(), path.size()) == nullptr) {
        return ".";
    }
    path.resize(std::strlen(path.c_str()));
    return path;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The entries of a directory, read through a copy of its descriptor: the caller's stays open
// and positioned where it was.
std::vector<std::string> entries_of(int directory) {
    std::vector<std::string> names;
    const int copy = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy == -1) {
        return names;
    }
    DIR* const listing = fdopendir(copy);
    if (listing == nullptr) {
        close(copy);
        return names;
    }
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    return names;
}

// Everything inside the directory, removed through descriptors: a link is removed, never
// followed, and nothing on another file system is entered.
bool empty_directory(int directory) {
    struct stat own {};
    if (fstat(directory, &own) != 0) {
        return false;
    }
    bool emptied = true;
    for (const std::string& name : entries_of(directory)) {
        struct stat s {};
        if (fstatat(directory, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = false;
            continue;
        }
        if (!S_ISDIR(s.st_mode)) {
            emptied = unlinkat(directory, name.c_str(), 0) == 0 && emptied;
            continue;
        }
        const int inner = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        const bool ours = inner != -1 && fstat(inner, &opened) == 0 && same_file(opened, s) && s.st_dev == own.st_dev;
        const bool inner_emptied = ours && empty_directory(inner);
        if (inner != -1) {
            close(inner);
        }
        emptied = inner_emptied && unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0 && emptied;
    }
    return emptied;
}

// The name `directory` has now inside `parent`, which another user may have changed by a
// rename (within `parent` only: moving it elsewhere needs write permission on it). Empty when
// it is no longer right inside `parent`.
std::string present_name(int parent, int directory) {
    struct stat up {
    }, parent_stat{};
    if (fstatat(directory, "..", &up, 0) != 0 || fstat(parent, &parent_stat) != 0 || !same_file(up, parent_stat)) {
        return {};
    }
    const std::string link = "/proc/self/fd/" + std::to_string(directory);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = readlink(link.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

// Removes the emptied directory from its parent by the name it has there now. Between the
// check and the removal another user could put one of theirs at that name; rmdir then takes
// only an empty directory right inside the parent, which that user could remove themselves.
bool remove_directory(int parent, int directory) {
    if (!empty_directory(directory)) {
        return false;
    }
    const std::string name = present_name(parent, directory);
    struct stat named {
    }, held{};
    if (name.empty() || fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(directory, &held) != 0 || !same_file(named, held)) {
        return false;
    }
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

bool is_kept(int directory) {
    struct stat s {};
    return fstatat(directory, kept_mark, &s, AT_SYMLINK_NOFOLLOW) == 0;
}

// A work directory as made: made with no permissions at all (so no directory that existed
// before, which another user might rename into its place, passes for it), this user's, empty,
// right inside `parent`. Then made 0700 through its descriptor, which no rename can move.
// Returns the directory open for reading, or -1.
int prove_and_open(int parent, const std::string& name) {
    const int path_only = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (path_only == -1) {
        return -1;
    }
    struct stat made {};
    bool proven = fstat(path_only, &made) == 0 && made.st_uid == geteuid() && (made.st_mode & 07777) == 0;
    // fchmod cannot take an O_PATH descriptor; its /proc link names that very inode. Until
    // then nothing can be looked up inside it, not even "..", but by root.
    const std::string link = "/proc/self/fd/" + std::to_string(path_only);
    proven = proven && chmod(link.c_str(), 0700) == 0;
    const int directory = proven ? openat(path_only, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(path_only);
    struct stat opened {
    }, up{}, parent_stat{};
    if (directory != -1 &&
        (fstat(directory, &opened) != 0 || !same_file(opened, made) || fstatat(directory, "..", &up, 0) != 0 ||
         fstat(parent, &parent_stat) != 0 || !same_file(up, parent_stat) || !entries_of(directory).empty())) {
        close(directory);
        return -1;
    }
    return directory;
}

struct work {
    int parent = -1;
    int directory = -1;
    std::string name;
    std::string marker;
    std::string record;  // its path, when one was asked for
};

bool make_work_directory(const std::string& prefix, work& w) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const std::string suffix = random_suffix(random_length);
        if (suffix.empty()) {
            say("no random name: " + errno_text());
            return false;
        }
        w.name = prefix + suffix;
        if (mkdirat(w.parent, w.name.c_str(), 0) == 0) {
            w.directory = prove_and_open(w.parent, w.name);
            if (w.directory == -1) {
                const std::string here = current_path();
                std::string message = here;
                message += "/" + w.name;
                message += " was replaced by another user before it could be entered; nothing ran. Make ";
                message += here;
                message += " writable by this user alone, or sticky (chmod +t ";
                message += here;
                message += "), so that nobody can rename what is in it.";
                say(message);
            }
            return w.directory != -1;
        }
        if (errno != EEXIST) {
            say("cannot make a work directory here: " + errno_text());
            return false;
        }
    }
    say("cannot make a work directory here: every name tried was taken");
    return false;
}

// The record of a killed run: named by the measured directory, holding the work directory's
// identity and the random name of the marker made inside it. A later directory may get the
// same inode; it cannot have the marker.
bool write_record(const std::string& records, work& w) {
    w.marker = marker_prefix + random_suffix(2 * random_length);
    const int marker =
        openat(w.directory, w.marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat parent_stat {
    }, held{};
    if (marker == -1 || fstat(w.parent, &parent_stat) != 0 || fstat(w.directory, &held) != 0) {
        say("cannot mark the work directory: " + errno_text());
        return false;
    }
    close(marker);
    w.record = records + "/" + identity(parent_stat) + "." + w.marker.substr(sizeof marker_prefix - 1);
    const std::string text = identity(held) + " " + w.marker + "\n";
    const int fd = open(w.record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd != -1 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd != -1) {
        close(fd);
    }
    if (!written) {
        say("cannot record the work directory in " + records + ": " + errno_text());
        unlink(w.record.c_str());
        w.record.clear();
    }
    return written;
}

volatile sig_atomic_t child_pid = 0;

// A stop (systemctl stop, ^C) reaches the command; this step waits for it to end, then
// removes the directory.
void pass_on(int signal_number) {
    if (child_pid > 0) {
        kill(child_pid, signal_number);
    }
}

const int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

// A stop that came while the directory was being made, or before the command had started,
// would end this step with the directory left behind: stops are held from before the directory
// is made until the command runs, then passed on to it.
sigset_t hold_stops() {
    struct sigaction passing {};
    passing.sa_handler = pass_on;
    sigemptyset(&passing.sa_mask);
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    for (const int s : stop_signals) {
        sigaction(s, &passing, nullptr);
        sigaddset(&stops, s);
    }
    sigprocmask(SIG_BLOCK, &stops, &before);
    return before;
}

int run_inside(int directory, char** command, const sigset_t& unheld) {
    const pid_t pid = fork();
    if (pid == -1) {
        say("cannot start " + std::string(command[0]) + ": " + errno_text());
        return failed_status;
    }
    if (pid == 0) {
        // A stop passed on before exec must end the command, not this copy of pass_on, which
        // has no child to pass it to; exec would keep the mask.
        for (const int s : stop_signals) {
            signal(s, SIG_DFL);
        }
        sigprocmask(SIG_SETMASK, &unheld, nullptr);
        if (fchdir(directory) == 0) {
            execvp(command[0], command);
        }
        std::fprintf(stderr, "dunmere-drives --work-directory: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    child_pid = pid;
    sigprocmask(SIG_SETMASK, &unheld, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    child_pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct options {
    std::string prefix;
    std::string records;
    std::string remove_killed;
    bool remove = false;
    char** command = nullptr;
};

bool parse(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--work-directory" && has_value) {
            o.prefix = argv[++i];
        } else if (a == "--records" && has_value) {
            o.records = argv[++i];
        } else if (a == "--remove-killed" && has_value) {
            o.remove_killed = argv[++i];
        } else if (a == "--remove") {
            o.remove = true;
        } else if (a == "--" && has_value) {
            o.command = argv + i + 1;
            break;
        } else {
            return false;
        }
    }
    const bool prefix_sound = !o.prefix.empty() && o.prefix.find('/') == std::string::npos;
    return o.remove_killed.empty() ? prefix_sound && o.command != nullptr
                                   : o.prefix.empty() && o.records.empty() && o.command == nullptr;
}

int work_in_fresh_directory(const options& o) {
    const sigset_t unheld = hold_stops();
    work w;
    w.parent = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (w.parent == -1 || !make_work_directory(o.prefix, w)) {
        return failed_status;
    }
    if (!o.records.empty() && !write_record(o.records, w)) {
        remove_directory(w.parent, w.directory);
        return failed_status;
    }
    const int status = run_inside(w.directory, o.command, unheld);
    if (o.remove && !is_kept(w.directory) && !remove_directory(w.parent, w.directory)) {
        say("could not remove the work directory " + w.name);
    }
    if (!w.record.empty()) {
        unlink(w.record.c_str());
    }
    return status;
}

std::string read_record(int records, const std::string& name) {
    const int fd = openat(records, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat s {};
    std::string text(record_most, '\0');
    ssize_t n = -1;
    if (fd != -1 && fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) {
        n = read(fd, text.data(), text.size());
    }
    if (fd != -1) {
        close(fd);
    }
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// A record as written: the work directory's identity, a blank, its marker's name.
struct killed_record {
    std::string file;       // the record's own name in the records directory
    std::string directory;  // "dev:ino"
    std::string marker;
};

killed_record parsed_record(int records, const std::string& file) {
    const std::string text = read_record(records, file);
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos || text.back() != '\n') {
        return {file, {}, {}};
    }
    return {file, text.substr(0, blank), text.substr(blank + 1, text.size() - blank - 2)};
}

// A recorded work directory, if `name` in the measured directory is still it: the same
// inode, this user's, 0700, the record's marker inside, and not kept for its result.
bool is_recorded_directory(int measured, const std::string& name, const killed_record& record, int& directory) {
    directory = openat(measured, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat s {
    }, m{};
    return directory != -1 && fstat(directory, &s) == 0 && identity(s) == record.directory && s.st_uid == geteuid() &&
           (s.st_mode & 07777) == 0700 && record.marker.rfind(marker_prefix, 0) == 0 &&
           record.marker.find('/') == std::string::npos &&
           fstatat(directory, record.marker.c_str(), &m, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(m.st_mode) &&
           m.st_uid == geteuid() && !is_kept(directory);
}

// The measured directory is read once, however many names others planted in it; only the
// entries whose inode a record names are looked at further.
int remove_killed(const std::string& records_path) {
    const int measured = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int records = open(records_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat measured_stat {};
    if (measured == -1 || records == -1 || fstat(measured, &measured_stat) != 0) {
        say("cannot open " + records_path + ": " + errno_text());
        return failed_status;
    }
    const std::string ours = identity(measured_stat) + ".";
    std::vector<killed_record> recorded;
    for (const std::string& file : entries_of(records)) {
        if (file.rfind(ours, 0) == 0) {
            recorded.push_back(parsed_record(records, file));
        }
    }
    if (recorded.empty()) {
        return 0;
    }
    for (const std::string& entry : entries_of(measured)) {
        struct stat s {};
        if (fstatat(measured, entry.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(s.st_mode)) {
            continue;
        }
        const std::string found = identity(s);
        for (const killed_record& record : recorded) {
            if (record.directory != found) {
                continue;
            }
            int directory = -1;
            if (is_recorded_directory(measured, entry, record, directory) && remove_directory(measured, directory)) {
                std::fprintf(stderr, "dunmere-drives --remove-killed: removed %s, left by a run that was killed\n",
                             entry.c_str());
            }
            if (directory != -1) {
                close(directory);
            }
        }
    }
    // Gone, taken out of the measured directory, or no longer what was made: nothing of it is
    // ours to remove any more.
    for (const killed_record& record : recorded) {
        unlinkat(records, record.file.c_str(), 0);
    }
    return 0;
}

}  // namespace

int answer_work_directory(int argc, char** argv) {
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i) {
        asked = std::strcmp(argv[i], "--work-directory") == 0 || std::strcmp(argv[i], "--remove-killed") == 0;
        if (std::strcmp(argv[i], "--") == 0) {
            break;
        }
    }
    if (!asked) {
        return -1;
    }
    options o;
    if (!parse(argc, argv, o)) {
        say("usage: dunmere-drives --work-directory PREFIX [--records DIR] [--remove] -- COMMAND [ARGUMENT...]\n"
            "       dunmere-drives --remove-killed DIR");
        return failed_status;
    }
    return o.remove_killed.empty() ? work_in_fresh_directory(o) : remove_killed(o.remove_killed);
}
