#include "compare/writing/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace compare {
namespace {

bool write_to(const std::string& path, std::ios::openmode mode, const content_writer& write, std::string& error) {
    std::ofstream out(path, mode);
    if (out) {
        write(out);
        out.flush();
    }
    if (!out) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    out.close();
    if (!out) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

}  // namespace

bool replace_file(const std::string& path, const content_writer& write, std::string& error) {
    // Only a regular file is replaced, by a new one through a rename: a link is replaced
    // itself, never written through (a link planted in a shared directory must not aim the
    // output at somebody else's file), and the write is atomic. A FIFO, a device or anything
    // else is refused, link or not: opening a FIFO waits for a reader for ever, and a device
    // is no place for a report (standard output is "-o -").
    struct stat status {};
    struct stat reached {};
    const bool there = ::lstat(path.c_str(), &status) == 0;
    const bool followed = ::stat(path.c_str(), &reached) == 0;
    if ((there && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) || (followed && !S_ISREG(reached.st_mode))) {
        error = "not a regular file (standard output is -o -)";
        return false;
    }
    // What the user could not have written to is not replaced either.
    if (there && S_ISREG(status.st_mode) && ::access(path.c_str(), W_OK) != 0) {
        error = std::strerror(errno);
        return false;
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
    // mkstemp makes the file 0600: an output is as readable as any file the user writes, or
    // keeps the permissions of the file it replaces, never its set-id or sticky bits.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = there && S_ISREG(status.st_mode) ? (status.st_mode & 0777) : (0666 & ~mask);
    bool done = ::fchmod(fd, mode) == 0;
    if (!done) {
        error = std::strerror(errno);
    }
    done = done && write_to(name.data(), std::ios::out | std::ios::binary, write, error);
    if (done && ::fsync(fd) != 0) {
        error = std::strerror(errno);
        done = false;
    }
    ::close(fd);
    if (done && ::rename(name.data(), path.c_str()) != 0) {
        error = std::strerror(errno);
        done = false;
    }
    if (!done) {
        ::unlink(name.data());
    }
    return done;
}

bool write_standard_output(const content_writer& write) {
    // The output goes out in large writes of its own, not through stdio's small buffer.
    std::ios::sync_with_stdio(false);
    static char buffer[1 << 16];
    std::cout.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    write(std::cout);
    std::cout.flush();
    return static_cast<bool>(std::cout);
}

}  // namespace compare
