#include "compare/writing/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <vector>

namespace compare {
namespace {

// An output stream over a descriptor: what is written reaches the file the descriptor holds,
// never whatever a name leads to by then. In a directory others may write, the temporary
// file's name can be swapped for a link or a FIFO between mkstemp and a second open.
class descriptor_buffer : public std::streambuf {
  public:
    explicit descriptor_buffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        const char* from = pbase();
        while (error_ == 0 && from < pptr()) {
            const ssize_t wrote = ::write(fd_, from, static_cast<std::size_t>(pptr() - from));
            if (wrote > 0) {
                from += wrote;
            } else if (wrote < 0 && errno != EINTR) {
                error_ = errno;
            } else if (wrote == 0) {
                error_ = EIO;
            }
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
    std::array<char, 1 << 16> buffer_{};
};

bool write_to(int fd, const content_writer& write, std::string& error) {
    descriptor_buffer buffer(fd);
    std::ostream out(&buffer);
    write(out);
    out.flush();
    if (!out || buffer.error() != 0) {
        error = std::strerror(buffer.error() != 0 ? buffer.error() : EIO);
        return false;
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Only a regular file is replaced, by a new one through a rename: a link is replaced
// itself, never written through (a link planted in a shared directory must not aim the
// output at somebody else's file), and the write is atomic. A FIFO, a device or anything
// else is refused, link or not: opening a FIFO waits for a reader for ever, and a device
// is no place for a report (standard output is "-o -").
bool may_replace(const std::string& path, const struct stat* existing, std::string& error) {
    struct stat reached {};
    const bool followed = ::stat(path.c_str(), &reached) == 0;
    if ((existing != nullptr && !S_ISREG(existing->st_mode) && !S_ISLNK(existing->st_mode)) ||
        (followed && !S_ISREG(reached.st_mode))) {
        error = "not a regular file (standard output is -o -)";
        return false;
    }
    // What the user could not have written to is not replaced either.
    if (existing != nullptr && S_ISREG(existing->st_mode) && ::access(path.c_str(), W_OK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// mkstemp makes the file 0600: an output is as readable as any file the user writes, or
// keeps the permissions of the user's own file it replaces, never its set-id or sticky
// bits. A file of another user's at that name (planted 0666 in a shared directory, to
// write into what replaces it) lends it nothing.
bool fill(int fd, const struct stat* existing, const content_writer& write, std::string& error) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool users_own = existing != nullptr && S_ISREG(existing->st_mode) && existing->st_uid == ::geteuid();
    const mode_t mode = users_own ? (existing->st_mode & 0777) : (0666 & ~mask);
    if (::fchmod(fd, mode) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!write_to(fd, write, error)) {
        return false;
    }
    if (::fsync(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// The name is renamed only while it still holds the file written, and the output counts
// as written only if that file is what the path then holds: a name swapped in between is
// a failure, never a success with somebody else's file in place.
bool put_in_place(const char* name, const struct stat& written, const std::string& path, std::string& error) {
    struct stat named {};
    if (::lstat(name, &named) != 0 || !same_file(written, named)) {
        error = "its temporary file " + std::string(name) + " was replaced while it was written";
        return false;
    }
    if (::rename(name, path.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::lstat(path.c_str(), &named) != 0 || !same_file(written, named)) {
        error = "its temporary file " + std::string(name) + " was replaced before it was renamed";
        return false;
    }
    return true;
}

}  // namespace

bool replace_file(const std::string& path, const content_writer& write, std::string& error) {
    struct stat status {};
    const struct stat* existing = ::lstat(path.c_str(), &status) == 0 ? &status : nullptr;
    if (!may_replace(path, existing, error)) {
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
    struct stat written {};
    bool done = ::fstat(fd, &written) == 0;
    if (!done) {
        error = std::strerror(errno);
    }
    done = done && fill(fd, existing, write, error) && put_in_place(name.data(), written, path, error);
    // Only the file made here is removed, and only while the name still holds it.
    struct stat named {};
    if (!done && ::lstat(name.data(), &named) == 0 && same_file(written, named)) {
        ::unlink(name.data());
    }
    ::close(fd);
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
