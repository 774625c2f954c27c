#include "compare/output.h"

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

bool write_to(const std::string& path, std::ios::openmode mode, const report_writer& write, std::string& error) {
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

bool replace_file(const std::string& path, const report_writer& write, std::string& error) {
    // Only a regular file, or a name not yet there, is replaced. Anything else is written
    // into as a shell's ">" would: a link (/dev/stdout is one, to a descriptor that may be
    // a file, a pipe or a terminal) must not be swapped for a file of its own, nor a device.
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return write_to(path, std::ios::out | std::ios::trunc | std::ios::binary, write, error);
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
    bool done = ::fchmod(fd, 0666 & ~mask) == 0;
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

bool write_standard_output(const report_writer& write) {
    // The report goes out in large writes of its own, not through stdio's small buffer.
    std::ios::sync_with_stdio(false);
    static char buffer[1 << 16];
    std::cout.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    write(std::cout);
    std::cout.flush();
    return static_cast<bool>(std::cout);
}

}  // namespace compare
