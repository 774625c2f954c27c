/*
 * Turns path arguments into a list of labelled sources, and reads one source, a file or standard
 * input, whole into a string. find_inputs passes "-" and whatever is not a directory through as
 * given, and searches directories recursively for names that is_result_file_name accepts. For a
 * fleet it also lists the directories directly below an argument that gave no result file, each
 * with a reason. Search problems are collected as messages so that the other arguments are still
 * handled, while read_whole reports through its return value and an error string.
 */
#include "compare/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

#include "state/names.h"

namespace compare {
namespace {

namespace fs = std::filesystem;

// The benchmark's result-file name: its format's text before the zone, and after the
// asctime text, which ends in a newline.
constexpr std::string_view result_format = result_name_format;
// The format has two "%s": the prefix ends at the first and the extension starts after the last,
// so what lies between them counts as the variable part of a name.
constexpr std::string_view result_prefix = result_format.substr(0, result_format.find("%s"));
constexpr std::string_view result_extension = result_format.substr(result_format.rfind("%s") + 2);
constexpr std::size_t result_suffix_size = 1 + result_extension.size();  // the newline, then ".txt"

std::string default_label(const std::string& path) {
    const fs::path p(path);
    // The holding directory names the run: "fleet/m07/x" gives "m07", while "x" and "./x" fall
    // back to the file's own name.
    std::string holder = p.parent_path().filename().string();
    if (!holder.empty() && holder != "." && holder != "..") {
        return holder;
    }
    std::string name = p.filename().string();
    if (is_result_file_name(name)) {
        // The length cannot wrap around, since is_result_file_name accepts just names longer than
        // prefix and suffix together.
        name = name.substr(result_prefix.size(), name.size() - result_prefix.size() - result_suffix_size);
    }
    return name;
}

// Result files under dir, in the order of their paths so that every run reads the same.
std::vector<std::string> result_files_under(const fs::path& dir, std::error_code& error) {
    std::vector<std::string> found;
    // Directories that may not be read are passed over without an error, and links to directories
    // are not followed.
    fs::recursive_directory_iterator walk(dir, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        // Kept apart from error, so that one entry whose status cannot be read does not end the
        // walk.
        std::error_code ignored;
        if (walk->is_regular_file(ignored) && is_result_file_name(walk->path().filename().string())) {
            found.push_back(walk->path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string failure_reason(const fs::path& machine) {
    std::ifstream in(machine / "failed");
    std::string line;
    // An empty "failed" file has no line to get and falls through to the general reason.
    if (in && std::getline(in, line)) {
        return line;
    }
    return "no result file";
}

}  // namespace

bool is_result_file_name(const std::string& name) {
    const std::size_t prefix = result_prefix.size();
    const std::size_t extension = result_extension.size();
    // The size test comes first because the index and the last comparison count back from the end;
    // being strict, it also demands at least one character between prefix and newline.
    return name.size() > prefix + result_suffix_size && name.compare(0, prefix, result_prefix) == 0 &&
           name[name.size() - result_suffix_size] == '\n' &&
           name.compare(name.size() - extension, extension, result_extension) == 0;
}

found_inputs find_inputs(const std::vector<std::string>& arguments, const std::vector<std::string>& labels,
                         bool fleet) {
    found_inputs found;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Labels pair with arguments by position, and one label covers all files found under its
        // argument.
        const std::string* label = i < labels.size() ? &labels[i] : nullptr;
        std::error_code error;
        // A path that does not exist is no directory either, so it becomes a source and its error
        // appears when it is read.
        if (argument == "-" || !fs::is_directory(argument, error)) {
            found.sources.push_back({argument, label != nullptr  ? *label
                                               : argument == "-" ? "stdin"
                                                                 : default_label(argument)});
            continue;
        }
        const std::vector<std::string> files = result_files_under(argument, error);
        if (error) {
            found.errors.push_back(argument + ": " + error.message());
            continue;
        }
        for (const std::string& file : files) {
            found.sources.push_back({file, label != nullptr ? *label : default_label(file)});
        }
        if (!fleet) {
            if (files.empty()) {
                found.errors.push_back(argument + ": no result file in this directory");
            }
            continue;
        }
        // A machine is the first directory below the argument on a result file's path.
        std::set<std::string> with_runs;
        const std::size_t below = fs::path(argument).lexically_normal().string().size();
        for (const std::string& file : files) {
            const fs::path relative = fs::path(file).lexically_normal().string().substr(below);
            const fs::path first = relative.relative_path().begin() == relative.relative_path().end()
                                       ? fs::path()
                                       : *relative.relative_path().begin();
            with_runs.insert(first.string());
        }
        for (const fs::directory_entry& machine : fs::directory_iterator(argument, error)) {
            std::error_code inner;
            if (!machine.is_directory(inner)) {
                continue;
            }
            if (with_runs.count(machine.path().filename().string()) == 0) {
                found.without_result.push_back({machine.path().filename().string(), failure_reason(machine.path())});
            }
        }
    }
    // Directory order is unspecified, and several arguments may have added to the list.
    std::sort(found.without_result.begin(), found.without_result.end(),
              [](const machine_without_result& a, const machine_without_result& b) { return a.label < b.label; });
    return found;
}

bool read_whole(const std::string& path, std::string& buffer, std::string& error) {
    error.clear();
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    // Stays 0 for pipes and for files that report no size; these are read until read() returns 0.
    std::size_t expected = 0;
    if (::fstat(fd, &status) == 0) {
        // Opening a directory for reading succeeds, so the error has to be set by hand.
        if (S_ISDIR(status.st_mode)) {
            error = std::strerror(EISDIR);
            if (!standard_input) {
                ::close(fd);
            }
            return false;
        }
        if (S_ISREG(status.st_mode)) {
            expected = static_cast<std::size_t>(status.st_size);
        }
    }
    // One byte past the size, so that the read that finds the end is the second; a pipe
    // grows the buffer as it comes.
    buffer.resize(expected > 0 ? expected + 1 : 65536);
    std::size_t filled = 0;
    for (;;) {
        // A full buffer would make the next read ask for 0 bytes and get 0, which looks like the
        // end of the input.
        if (filled == buffer.size()) {
            buffer.resize(buffer.size() * 2);
        }
        const ssize_t got = ::read(fd, &buffer[filled], buffer.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
            break;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        // A 10-byte file gets an 11-byte buffer and stops here after reading 10. Had it grown
        // since fstat, the read could return 11, which is not equal, and the loop goes on to the
        // real end.
        if (expected > 0 && filled == expected) {
            break;  // a regular file read to its size: no call more to be told it ends
        }
    }
    if (!standard_input) {
        ::close(fd);
    }
    // Drops the unused tail; after a failed read the bytes that came before it remain.
    buffer.resize(filled);
    return error.empty();
}

}  // namespace compare
