#include "record/describe.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <omp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "state/names.h"

namespace {

using maybe = std::optional<std::string>;

// A file of /proc or /sys, at most `most` bytes of it: none of them is trusted to be small
// (a machine with thousands of mounts has a long mountinfo), and a value past the bound is
// not one the description needs.
maybe read_bounded(const std::string& path, std::size_t most) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd == -1) {
        return std::nullopt;
    }
    std::string text(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        const ssize_t n = read(fd, &text[got], most - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    text.resize(got);
    return text;
}

// Each line of a file of /proc, as it is read: a table that grows with the machine (9,000
// mounts make a mountinfo of more than a mebibyte) is never held whole, and only a line longer
// than `most` is passed over, as no line the description needs is. False when it cannot be
// opened.
template <typename each_line>
bool for_each_line(const char* path, std::size_t most, each_line&& take) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd == -1) {
        return false;
    }
    std::string line;
    bool too_long = false;
    std::string chunk(std::size_t{1} << 16, '\0');
    for (ssize_t n = 0; (n = read(fd, chunk.data(), chunk.size())) > 0;) {
        const char* const read_end = chunk.data() + n;  // past it lie an earlier read's bytes
        for (const char* at = chunk.data(); at < read_end;) {
            const char* const newline = static_cast<const char*>(std::memchr(at, '\n', read_end - at));
            const char* const stop = newline == nullptr ? read_end : newline;
            too_long = too_long || line.size() + static_cast<std::size_t>(stop - at) > most;
            if (!too_long) {
                line.append(at, stop);
            }
            if (newline == nullptr) {
                break;
            }
            if (!too_long) {
                take(line);
            }
            line.clear();
            too_long = false;
            at = newline + 1;
        }
    }
    if (!line.empty() && !too_long) {
        take(line);
    }
    close(fd);
    return true;
}

constexpr std::size_t attribute_most = 4096;              // one value of /sys
constexpr std::size_t table_most = mebibyte;              // /proc/cpuinfo
constexpr std::size_t line_most = std::size_t{64} << 10;  // one mount of /proc/self/mountinfo

// A one-line attribute of /sys, without its trailing blanks; none when it is absent or empty.
maybe attribute(const std::string& path) {
    maybe text = read_bounded(path, attribute_most);
    if (!text) {
        return std::nullopt;
    }
    const std::size_t end = text->find_last_not_of(" \t\n");
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return text->substr(0, end + 1);
}

// The value after "key" and a separator on the first line that starts with it.
maybe field_of(const maybe& text, const std::string& key, char separator) {
    if (!text) {
        return std::nullopt;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::size_t at = line.find_first_not_of(" \t", key.size());
        if (at == std::string::npos || line[at] != separator) {
            continue;
        }
        at = line.find_first_not_of(" \t", at + 1);
        return at == std::string::npos ? std::string() : line.substr(at);
    }
    return std::nullopt;
}

// PRETTY_NAME of os-release, its shell quoting taken off.
maybe os_name() {
    maybe text = read_bounded("/etc/os-release", attribute_most * 4);
    if (!text) {
        text = read_bounded("/usr/lib/os-release", attribute_most * 4);
    }
    maybe value = field_of(text, "PRETTY_NAME", '=');
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::string plain;
    const char quote = (*value)[0] == '"' || (*value)[0] == '\'' ? (*value)[0] : '\0';
    for (std::size_t i = quote != '\0' ? 1 : 0; i < value->size(); ++i) {
        const char c = (*value)[i];
        if (c == quote) {
            break;
        }
        if (c == '\\' && quote == '"' && i + 1 < value->size()) {
            plain += (*value)[++i];
        } else {
            plain += c;
        }
    }
    return plain;
}

maybe memory_bytes() {
    const maybe total = field_of(read_bounded("/proc/meminfo", attribute_most * 4), "MemTotal", ':');
    if (!total) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(total->c_str(), &end, 10);
    if (end == total->c_str() || kib == 0) {
        return std::nullopt;
    }
    return std::to_string(kib * 1024);
}

// A path of mountinfo, its blanks and backslashes written as \ooo.
std::string unescaped(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool octal = i + 3 < text.size() && text.find_first_not_of("01234567", i + 1) >= i + 4;
        if (text[i] == '\\' && octal) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// Its members are read through the optional that holds the entry, which cppcheck does not
// follow.
struct mount_entry {
    // cppcheck-suppress unusedStructMember
    std::string point;
    // cppcheck-suppress unusedStructMember
    std::string type;
    // cppcheck-suppress unusedStructMember
    std::string source;
    std::string options;
};

// Whether `point` is `path` or a directory above it.
bool holds(const std::string& point, const std::string& path) {
    if (point == "/") {
        return true;
    }
    return path.compare(0, point.size(), point) == 0 && (path.size() == point.size() || path[point.size()] == '/');
}

// One line of mountinfo, when it is of the device `wanted` (major:minor): "36 35 98:0 /
// /mnt rw,noatime master:1 - ext4 /dev/sda1 rw,errors=continue", its optional fields
// ended by the dash.
std::optional<mount_entry> mount_line(const std::string& line, const std::string& wanted) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) {
        fields.push_back(word);
    }
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") {
        ++dash;
    }
    if (dash + 2 >= fields.size() || fields[2] != wanted) {
        return std::nullopt;  // another device's, or a line cut by the bound
    }
    mount_entry one{unescaped(fields[4]), fields[dash + 1], unescaped(fields[dash + 2]), fields[5]};
    // The file system's own options after the mount's, each once.
    if (dash + 3 < fields.size()) {
        std::istringstream extra(fields[dash + 3]);
        for (std::string option; std::getline(extra, option, ',');) {
            if (("," + one.options + ",").find("," + option + ",") == std::string::npos) {
                one.options += "," + option;
            }
        }
    }
    return one;
}

// The mount the current directory is on: of the mounts of its device, the one whose mount
// point is the longest above the directory (a bind mount of the same device may also list).
std::optional<mount_entry> mount_of(dev_t device, const std::string& path) {
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::optional<mount_entry> best;
    const bool read = for_each_line("/proc/self/mountinfo", line_most, [&](const std::string& line) {
        const std::optional<mount_entry> one = mount_line(line, wanted);
        if (!one) {
            return;
        }
        // Above the directory beats not, a longer mount point a shorter, a later line an
        // earlier (a mount over another).
        const bool above = holds(one->point, path);
        const bool best_above = best && holds(best->point, path);
        if (!best || (above && !best_above) || (above == best_above && one->point.size() >= best->point.size())) {
            best = one;
        }
    });
    return read ? best : std::nullopt;
}

// The disk behind a block device of /sys: a partition's disk, or a device-mapper device's
// member where it has one alone (an encrypted or LVM volume on one disk); none for a device
// of several members, whose model and speed no one disk gives.
std::optional<std::string> disk_of(dev_t device) {
    char resolved[PATH_MAX];
    const std::string link = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (realpath(link.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    std::string at = resolved;
    for (int depth = 0; depth < 8; ++depth) {
        struct stat partition {};
        if (stat((at + "/partition").c_str(), &partition) == 0) {
            at.resize(at.rfind('/'));
            continue;
        }
        const maybe members = read_bounded(at + "/dm/name", attribute_most);
        if (!members) {
            return at;
        }
        // Its members are the entries of slaves/, as links; one alone is followed.
        std::vector<std::string> names;
        const std::string slaves = at + "/slaves";
        if (DIR* listing = opendir(slaves.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                if (entry->d_name[0] != '.') {
                    names.emplace_back(entry->d_name);
                }
            }
            closedir(listing);
        }
        if (names.size() != 1 || realpath((slaves + "/" + names[0]).c_str(), resolved) == nullptr) {
            return std::nullopt;
        }
        at = resolved;
    }
    return std::nullopt;
}

// The scheduler in use: the one queue/scheduler shows in brackets.
maybe scheduler_of(const std::string& disk) {
    maybe text = attribute(disk + "/queue/scheduler");
    if (!text) {
        return std::nullopt;
    }
    const std::size_t open = text->find('[');
    const std::size_t close = text->find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
        return text;
    }
    return text->substr(open + 1, close - open - 1);
}

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8_at(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xf0 && lead < 0xf5 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) {
            return 0;
        }
    }
    return length;
}

std::string json_of(const maybe& text) { return text ? json_string(*text) : "null"; }
std::string number_of(const maybe& digits) { return digits ? *digits : "null"; }

}  // namespace

// A JSON string of `text`: quotes, backslashes and control bytes escaped, and a byte that
// is not part of valid UTF-8 written as U+FFFD, so that a hostile mount or model name is
// still one valid string.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = utf8_at(text, i)) {
            out += text.substr(i, length);
            i += length - 1;
        } else {
            out += "\\ufffd";
        }
    }
    return out + "\"";
}

storage_behind storage_of_current_directory() {
    storage_behind found;
    char cwd[PATH_MAX];
    const std::string path = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    struct stat here {};
    if (stat(".", &here) != 0) {
        return found;
    }
    if (const std::optional<mount_entry> mount = mount_of(here.st_dev, path)) {
        found.file_system = mount->type;
    }
    if (const std::optional<std::string> disk = disk_of(here.st_dev)) {
        found.disk = disk->substr(disk->rfind('/') + 1);
    }
    return found;
}

void describe_environment(std::ostream& out) {
    struct utsname host {};
    const maybe kernel = uname(&host) == 0 ? maybe(host.release) : std::nullopt;
    char cwd[PATH_MAX];
    const std::string path = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    struct stat here {};
    const bool known = stat(".", &here) == 0;
    const std::optional<mount_entry> mount = known ? mount_of(here.st_dev, path) : std::nullopt;
    const std::optional<std::string> disk = known ? disk_of(here.st_dev) : std::nullopt;
    const auto of_disk = [&](const char* name) { return disk ? attribute(*disk + "/" + name) : std::nullopt; };
    maybe firmware = of_disk("device/firmware_rev");
    if (!firmware) {
        firmware = of_disk("device/rev");
    }
    const maybe rotational = of_disk("queue/rotational");
    maybe bytes;
    if (const maybe sectors = of_disk("size")) {
        bytes = std::to_string(std::strtoull(sectors->c_str(), nullptr, 10) * 512);
    }

    // In the order of environment_keys, each a JSON value.
    const std::string values[] = {std::to_string(describe_schema),
                                  json_string(DUNMERE_VERSION),
                                  json_of(kernel),
                                  json_of(os_name()),
                                  json_of(field_of(read_bounded("/proc/cpuinfo", table_most), "model name", ':')),
                                  std::to_string(omp_get_num_procs()),
                                  number_of(memory_bytes()),
                                  json_of(mount ? maybe(mount->type) : std::nullopt),
                                  json_of(mount ? maybe(mount->point) : std::nullopt),
                                  json_of(mount ? maybe(mount->source) : std::nullopt),
                                  json_of(mount ? maybe(mount->options) : std::nullopt),
                                  json_of(disk ? maybe(disk->substr(disk->rfind('/') + 1)) : std::nullopt),
                                  json_of(of_disk("device/model")),
                                  json_of(firmware),
                                  rotational ? (*rotational == "0" ? "false" : "true") : "null",
                                  json_of(disk ? scheduler_of(*disk) : std::nullopt),
                                  number_of(bytes)};
    static_assert(sizeof values / sizeof values[0] == environment_key_count, "a value for every key");
    out << '{';
    for (int k = 0; k < environment_key_count; ++k) {
        out << (k == 0 ? "" : ",") << json_string(environment_keys[k]) << ':' << values[k];
    }
    out << "}\n";
}
