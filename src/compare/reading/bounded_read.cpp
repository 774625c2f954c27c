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

// The size a regular file says it has (0 for a pipe or a device), or the reason it is not read.
bool expected_size(int fd, bool walked, std::size_t most, std::size_t& expected, std::string& error) {
    struct stat status {};
    expected = 0;
    if (::fstat(fd, &status) != 0) {
        return true;
    }
    if (S_ISDIR(status.st_mode)) {
        error = std::strerror(EISDIR);
    } else if (walked && !S_ISREG(status.st_mode)) {
        error = "not a regular file";
    } else if (S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) > most) {
        error = larger_than(most);
    } else if (S_ISREG(status.st_mode)) {
        expected = static_cast<std::size_t>(status.st_size);
    }
    return error.empty();
}

// Reads until the end, the size a regular file gave, or one byte past the bound.
std::size_t read_to_end(int fd, std::size_t expected, std::size_t most, std::string& buffer, std::string& error) {
    // One byte more than the size, so that a file that grew since fstat is seen to (and
    // read on, up to the bound); a pipe or a device grows the buffer as it comes.
    buffer.resize(expected > 0 ? expected + 1 : std::min<std::size_t>(65536, most + 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) {
            if (filled > most) {
                return filled;
            }
            buffer.resize(std::min(buffer.size() * 2, most + 1));
        }
        const ssize_t got = ::read(fd, &buffer[filled], buffer.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got < 0) {
                error = std::strerror(errno);
            }
            return filled;
        }
        filled += static_cast<std::size_t>(got);
        if (expected > 0 && filled == expected) {
            return filled;  // a regular file read to its size: no call more to be told it ends
        }
    }
}

}  // namespace

// The one read of an input: bounded, and never through a link or into a FIFO the walk found.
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
    std::size_t expected = 0;
    std::size_t filled = 0;
    if (expected_size(fd, walked, most, expected, error)) {
        filled = read_to_end(fd, expected, most, buffer, error);
    }
    if (!standard_input) {
        ::close(fd);
    }
    if (error.empty() && filled > most) {
        error = larger_than(most);
    }
    buffer.resize(error.empty() ? filled : 0);
    return error.empty();
}

// Outside strings; a parser handed a megabyte of brackets would only spend itself on them.
bool nested_at_most(const std::string& text, int most) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > most) {
                return false;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

}  // namespace compare
