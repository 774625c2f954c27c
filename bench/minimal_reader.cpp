// The floor for dunmere-compare's reading: every regular file below the directories given,
// walked by descriptor (openat, getdents64 through readdir), each opened relative to its
// directory, sized by fstat and read in one call, then closed; nothing parsed. With
// --threads N the files found are read by N threads. Prints the files and bytes read.
//
// usage: minimal_reader [--threads N] DIR...
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct found_file {
    int directory;  // kept open until every file is read
    std::string name;
};

void walk(int fd, std::vector<found_file>& files, std::vector<int>& directories) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    const int kept = dup(fd);
    directories.push_back(kept);
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (entry->d_type == DT_DIR) {
            const int below = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below >= 0) {
                walk(below, files, directories);
            }
        } else if (entry->d_type == DT_REG) {
            files.push_back({kept, entry->d_name});
        }
    }
    closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    // Every directory stays open while its files are read: as many descriptors as allowed.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    int threads = 1;
    std::vector<int> directories;
    std::vector<found_file> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
            continue;
        }
        const int fd = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            walk(fd, files, directories);
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned long long> bytes{0};
    const auto work = [&] {
        std::string buffer;
        unsigned long long mine = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            const int fd = openat(files[i].directory, files[i].name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat status {};
            if (fd < 0 || fstat(fd, &status) != 0) {
                continue;
            }
            buffer.resize(static_cast<std::size_t>(status.st_size) + 1);
            const ssize_t got = read(fd, buffer.data(), buffer.size());
            mine += got > 0 ? static_cast<unsigned long long>(got) : 0;
            close(fd);
        }
        bytes += mine;
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) {
        helpers.emplace_back(work);
    }
    work();
    for (std::thread& t : helpers) {
        t.join();
    }
    std::printf("%zu files, %llu bytes\n", files.size(), bytes.load());
    return 0;
}
