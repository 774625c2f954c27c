#include "compare/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace compare {
namespace {

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

bool replace_file(const std::string& path, const std::string& text, std::string& error) {
    // Only a regular file, or a name not yet there, is replaced. Anything else is written
    // into as a shell's ">" would: a link (/dev/stdout is one, to a descriptor that may be
    // a file, a pipe or a terminal) must not be swapped for a file of its own, nor a device.
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        const bool written = fd >= 0 && write_all(fd, text);
        error = written ? "" : std::strerror(errno);
        if (fd >= 0 && ::close(fd) != 0 && written) {
            error = std::strerror(errno);
        }
        return error.empty();
    }
    const std::filesystem::path target(path);
    const std::filesystem::path directory = target.parent_path().empty() ? "." : target.parent_path();
    std::string pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // mkstemp makes the file 0600; a report is as readable as any file the user writes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool written = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(name.data(), path.c_str()) != 0) {
        error = std::strerror(written && closed ? errno : saved);
        ::unlink(name.data());
        return false;
    }
    return true;
}

bool write_standard_output(const std::string& text) { return write_all(STDOUT_FILENO, text); }

}  // namespace compare
