#include "compare/reading/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace compare {
namespace {

std::string larger_than(std::size_t most) {
    if (most == largest_input) {
        return "larger than 16 MiB, which no run of dunmere-drives is";
    }
    return "larger than " + std::to_string(most >> 10) + " KiB";
}

}  // namespace

bool read_whole(const std::string& path, std::string& buffer, std::string& error, bool walked, std::size_t most) {
    error.clear();
    const bool standard_input = path == "-";
    // Found by a walk: never through a link, and never waiting on a FIFO put in a result
    // file's place; it must then prove to be a regular file.
    const int fd = standard_input ? STDIN_FILENO
                                  : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (walked ? O_NOFOLLOW | O_NONBLOCK : 0));
    if (fd < 0) {
        error = errno == ELOOP && walked ? "a link, not read" : std::strerror(errno);
        return false;
    }
    const auto give_up = [&](const std::string& why) {
        error = why;
        if (!standard_input) {
            ::close(fd);
        }
        return false;
    };
    struct stat status {};
    std::size_t expected = 0;
    if (::fstat(fd, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return give_up(std::strerror(EISDIR));
        }
        if (walked && !S_ISREG(status.st_mode)) {
            return give_up("not a regular file");
        }
        if (S_ISREG(status.st_mode)) {
            if (static_cast<std::uintmax_t>(status.st_size) > most) {
                return give_up(larger_than(most));
            }
            expected = static_cast<std::size_t>(status.st_size);
        }
    }
    // One byte more than the size, so that a file that grew since fstat is seen to (and
    // read on, up to the bound); a pipe or a device grows the buffer as it comes.
    buffer.resize(expected > 0 ? expected + 1 : std::min<std::size_t>(65536, most + 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) {
            if (filled > most) {
                return give_up(larger_than(most));
            }
            buffer.resize(std::min(buffer.size() * 2, most + 1));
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
        if (expected > 0 && filled == expected) {
            break;  // a regular file read to its size: no call more to be told it ends
        }
    }
    if (!standard_input) {
        ::close(fd);
    }
    if (filled > most) {
        error = larger_than(most);
    }
    buffer.resize(std::min(filled, most));
    return error.empty();
}

}  // namespace compare
