/* Test-only LD_PRELOAD library: makes chosen file calls of the benchmark fail, and counts
 * the reads and writes that reach the kernel for chosen work files.
 *
 * FAULT_RULES   comma-separated rules "call:pattern:n": the n-th call (1-based; "*" for
 *               every one) of call (open, fopen, fstat, mmap, munmap, fdatasync, fadvise) on
 *               a file whose base name matches the fnmatch pattern fails (fdatasync with
 *               EIO, posix_fadvise answering EINVAL). All but open and fopen find the name
 *               through the descriptor (and the mapping) that an earlier open made.
 * FAULT_COUNT   space-separated fnmatch patterns of base names whose I/O is counted.
 * FAULT_AFTER_MKDIR  an fnmatch pattern: after each mkdirat that makes a directory whose base
 *               name matches, FAULT_AFTER_MKDIR_RUN runs (sh -c), its first argument that
 *               name, before the caller can do anything with it: another user's move in a
 *               race that is won every time.
 * FAULT_REPORT  file that receives, at exit, a line per counted name:
 *               "name writes1=N writes=N write_bytes=N writevs=N writev_bytes=N reads=N
 *               read_bytes=N big_reads=N"; writes1 counts one-byte writes, writes the others,
 *               big_reads the reads that asked for a mebibyte or more.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

enum call_kind { k_open, k_fopen, k_fstat, k_mmap, k_munmap, k_fdatasync, k_fadvise, k_count };
static const char *const kind_names[k_count] = {"open", "fopen", "fstat", "mmap", "munmap", "fdatasync", "fadvise"};

#define max_rules 16
#define name_len 128
#define max_fds 65536
#define max_counted 512
#define max_maps 4096

struct rule {
    int kind;
    char pattern[name_len];
    long nth; /* 0: every call */
    long seen;
};
static struct rule rules[max_rules];
static int rule_count;

struct counter {
    char name[name_len];
    unsigned long long writes1, writes, write_bytes, writevs, writev_bytes, reads, read_bytes, big_reads;
};
static struct counter counters[max_counted];
static int counter_count;
static char count_patterns[1024];

static char fd_name[max_fds][name_len]; /* base name of the file each descriptor was opened on */
static int fd_counter[max_fds];         /* index into counters, or -1 */

struct mapping {
    void *addr;
    char name[name_len];
};
static struct mapping maps[max_maps];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t once = PTHREAD_ONCE_INIT;

static int (*real_open)(const char *, int, ...);
static FILE *(*real_fopen64)(const char *, const char *);
static FILE *(*real_fopen)(const char *, const char *);
static int (*real_fclose)(FILE *);
static int (*real_close)(int);
static int (*real_fstat)(int, struct stat *);
static void *(*real_mmap)(void *, size_t, int, int, int, off_t);
static int (*real_fdatasync)(int);
static int (*real_fadvise)(int, off_t, off_t, int);
static int (*real_munmap)(void *, size_t);
static ssize_t (*real_write)(int, const void *, size_t);
static ssize_t (*real_writev)(int, const struct iovec *, int);
static ssize_t (*real_read)(int, void *, size_t);

static const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* dlsym answers a data pointer; copying it keeps ISO C's function pointers apart. */
static void resolve(void **slot, const char *name) {
    void *symbol = dlsym(RTLD_NEXT, name);
    memcpy(slot, &symbol, sizeof symbol);
}

static void load(void) {
    resolve((void **)&real_open, "open");
    resolve((void **)&real_fopen64, "fopen64");
    resolve((void **)&real_fopen, "fopen");
    resolve((void **)&real_fclose, "fclose");
    resolve((void **)&real_close, "close");
    resolve((void **)&real_fstat, "fstat");
    resolve((void **)&real_mmap, "mmap");
    resolve((void **)&real_fdatasync, "fdatasync");
    resolve((void **)&real_fadvise, "posix_fadvise");
    resolve((void **)&real_munmap, "munmap");
    resolve((void **)&real_write, "write");
    resolve((void **)&real_writev, "writev");
    resolve((void **)&real_read, "read");
    for (int i = 0; i < max_fds; ++i) fd_counter[i] = -1;

    const char *wanted = getenv("FAULT_RULES");
    char buf[4096];
    if (wanted) {
        snprintf(buf, sizeof buf, "%s", wanted);
        for (char *save = NULL, *tok = strtok_r(buf, ",", &save); tok && rule_count < max_rules;
             tok = strtok_r(NULL, ",", &save)) {
            char kind[16], pattern[name_len], nth[32];
            if (sscanf(tok, "%15[^:]:%127[^:]:%31s", kind, pattern, nth) != 3) continue;
            for (int k = 0; k < k_count; ++k) {
                if (strcmp(kind, kind_names[k]) == 0) {
                    struct rule *r = &rules[rule_count++];
                    r->kind = k;
                    snprintf(r->pattern, sizeof r->pattern, "%s", pattern);
                    r->nth = strcmp(nth, "*") == 0 ? 0 : atol(nth);
                }
            }
        }
    }
    const char *count = getenv("FAULT_COUNT");
    if (count) snprintf(count_patterns, sizeof count_patterns, "%s", count);
}

/* Other libraries open files from their own constructors, before ours could run. */
static void ready(void) { pthread_once(&once, load); }

__attribute__((constructor)) static void early(void) { ready(); }

/* Whether this call, on a file of this base name, is one that a rule makes fail. */
static int should_fail(int kind, const char *name) {
    if (!name || !name[0]) return 0;
    int fail = 0;
    for (int i = 0; i < rule_count; ++i) {
        struct rule *r = &rules[i];
        if (r->kind != kind || fnmatch(r->pattern, name, 0) != 0) continue;
        long seen = __atomic_add_fetch(&r->seen, 1, __ATOMIC_SEQ_CST);
        if (r->nth == 0 || seen == r->nth) fail = 1;
    }
    return fail;
}

static int counted(const char *name) {
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", count_patterns);
    for (char *save = NULL, *tok = strtok_r(buf, " ", &save); tok; tok = strtok_r(NULL, " ", &save)) {
        if (fnmatch(tok, name, 0) == 0) return 1;
    }
    return 0;
}

static void remember(int fd, const char *path) {
    if (fd < 0 || fd >= max_fds) return;
    const char *name = base_name(path);
    snprintf(fd_name[fd], name_len, "%s", name);
    int index = -1;
    if (count_patterns[0] && counted(name)) {
        pthread_mutex_lock(&lock);
        for (int i = 0; i < counter_count; ++i) {
            if (strcmp(counters[i].name, name) == 0) index = i;
        }
        if (index < 0 && counter_count < max_counted) {
            index = counter_count++;
            snprintf(counters[index].name, name_len, "%s", name);
        }
        pthread_mutex_unlock(&lock);
    }
    fd_counter[fd] = index;
}

static void forget(int fd) {
    if (fd < 0 || fd >= max_fds) return;
    fd_name[fd][0] = 0;
    fd_counter[fd] = -1;
}

static const char *name_of(int fd) { return fd >= 0 && fd < max_fds ? fd_name[fd] : NULL; }

static struct counter *counter_of(int fd) {
    return fd >= 0 && fd < max_fds && fd_counter[fd] >= 0 ? &counters[fd_counter[fd]] : NULL;
}

static void add(unsigned long long *field, unsigned long long amount) {
    __atomic_add_fetch(field, amount, __ATOMIC_RELAXED);
}

int open(const char *path, int flags, ...) {
    ready();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (should_fail(k_open, base_name(path))) {
        errno = EACCES;
        return -1;
    }
    int fd = real_open(path, flags, mode);
    remember(fd, path);
    return fd;
}

int open64(const char *path, int flags, ...) __attribute__((alias("open")));

static FILE *opened_stream(FILE *stream, const char *path) {
    if (stream) remember(fileno(stream), path);
    return stream;
}

static FILE *guarded_fopen(FILE *(*real)(const char *, const char *), const char *path, const char *mode) {
    if (should_fail(k_fopen, base_name(path))) {
        errno = EACCES;
        return NULL;
    }
    return opened_stream(real(path, mode), path);
}

FILE *fopen64(const char *path, const char *mode) {
    ready();
    return guarded_fopen(real_fopen64, path, mode);
}

FILE *fopen(const char *path, const char *mode) {
    ready();
    return guarded_fopen(real_fopen, path, mode);
}

int fclose(FILE *stream) {
    ready();
    if (stream) forget(fileno(stream));
    return real_fclose(stream);
}

int close(int fd) {
    ready();
    forget(fd);
    return real_close(fd);
}

int fstat(int fd, struct stat *status) {
    ready();
    if (should_fail(k_fstat, name_of(fd))) {
        errno = EIO;
        return -1;
    }
    return real_fstat(fd, status);
}

int fdatasync(int fd) {
    ready();
    if (should_fail(k_fdatasync, name_of(fd))) {
        errno = EIO;
        return -1;
    }
    return real_fdatasync(fd);
}

/* posix_fadvise answers an error number, and leaves errno alone. */
int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
    ready();
    if (should_fail(k_fadvise, name_of(fd))) {
        return EINVAL;
    }
    return real_fadvise(fd, offset, length, advice);
}

int posix_fadvise64(int fd, off_t offset, off_t length, int advice) __attribute__((alias("posix_fadvise")));

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    ready();
    const char *name = name_of(fd);
    if (should_fail(k_mmap, name)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    void *result = real_mmap(addr, length, prot, flags, fd, offset);
    if (result != MAP_FAILED && name && name[0]) {
        /* Kept so that munmap, which has no descriptor, can find the file's name. */
        pthread_mutex_lock(&lock);
        for (int i = 0; i < max_maps; ++i) {
            if (maps[i].addr == NULL) {
                maps[i].addr = result;
                snprintf(maps[i].name, name_len, "%s", name);
                break;
            }
        }
        pthread_mutex_unlock(&lock);
    }
    return result;
}

void *mmap64(void *, size_t, int, int, int, off_t) __attribute__((alias("mmap")));

int munmap(void *addr, size_t length) {
    ready();
    char name[name_len] = "";
    pthread_mutex_lock(&lock);
    for (int i = 0; i < max_maps; ++i) {
        if (maps[i].addr == addr) {
            snprintf(name, sizeof name, "%s", maps[i].name);
            maps[i].addr = NULL;
            break;
        }
    }
    pthread_mutex_unlock(&lock);
    if (should_fail(k_munmap, name)) {
        real_munmap(addr, length); /* the mapping still goes: only the answer is a failure */
        errno = EINVAL;
        return -1;
    }
    return real_munmap(addr, length);
}

ssize_t write(int fd, const void *data, size_t size) {
    ready();
    struct counter *c = counter_of(fd);
    if (c) {
        add(size == 1 ? &c->writes1 : &c->writes, 1);
        add(&c->write_bytes, size);
    }
    return real_write(fd, data, size);
}

ssize_t writev(int fd, const struct iovec *iov, int count) {
    ready();
    struct counter *c = counter_of(fd);
    if (c) {
        size_t size = 0;
        for (int i = 0; i < count; ++i) size += iov[i].iov_len;
        add(&c->writevs, 1);
        add(&c->writev_bytes, size);
    }
    return real_writev(fd, iov, count);
}

ssize_t read(int fd, void *data, size_t size) {
    ready();
    ssize_t got = real_read(fd, data, size);
    struct counter *c = counter_of(fd);
    if (c) {
        add(&c->reads, 1);
        if (size >= 1048576) add(&c->big_reads, 1);
        if (got > 0) add(&c->read_bytes, (unsigned long long)got);
    }
    return got;
}

__attribute__((destructor)) static void report(void) {
    const char *path = getenv("FAULT_REPORT");
    if (!path) return;
    FILE *out = real_fopen(path, "w");
    if (!out) return;
    for (int i = 0; i < counter_count; ++i) {
        struct counter *c = &counters[i];
        fprintf(out,
                "%s writes1=%llu writes=%llu write_bytes=%llu writevs=%llu writev_bytes=%llu reads=%llu "
                "read_bytes=%llu big_reads=%llu\n",
                c->name, c->writes1, c->writes, c->write_bytes, c->writevs, c->writev_bytes, c->reads, c->read_bytes,
                c->big_reads);
    }
    real_fclose(out);
}

int mkdirat(int directory, const char *path, mode_t mode) {
    static int (*real_mkdirat)(int, const char *, mode_t);
    if (!real_mkdirat) {
        resolve((void **)&real_mkdirat, "mkdirat");
    }
    const int made = real_mkdirat(directory, path, mode);
    const char *pattern = getenv("FAULT_AFTER_MKDIR");
    const char *command = getenv("FAULT_AFTER_MKDIR_RUN");
    if (made == 0 && pattern && command) {
        const char *base = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
        if (fnmatch(pattern, base, 0) == 0) {
            const int saved = errno;
            const pid_t child = fork();
            if (child == 0) {
                execl("/bin/sh", "sh", "-c", command, "sh", base, (char *)NULL);
                _exit(127);
            }
            int status = 0;
            while (child > 0 && waitpid(child, &status, 0) == -1 && errno == EINTR) {
            }
            errno = saved;
        }
    }
    return made;
}
