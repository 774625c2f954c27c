/* Test-only LD_PRELOAD library: shows the program a machine with more processors than it
 * may run on, so that a team of three or four threads can be run on a two-processor machine.
 *
 * SHOWN_PROCESSORS  how many processors the affinity mask holds, as sched_getaffinity and
 *                   pthread_getaffinity_np report it (GNU OpenMP counts its processors by the
 *                   latter): the CPUs the process may run on, then others after them up to
 *                   that number; and as how many the machine has online and configured
 *                   (sysconf), which LLVM's OpenMP counts when its own affinity is disabled
 *                   (KMP_AFFINITY=disabled: it reads the mask by a raw system call). Nothing is
 *                   bound: the kernel still runs every thread on the CPUs it really has, which
 *                   the team then shares.
 *
 * Kept apart from the fault library so that a run under an address-space limit pays for no
 * tables of that library's here: what the limit leaves room for stays what it was.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* A sanitizer's runtime asks for the processors before dlsym can answer (dlsym itself would
 * call back into it), so sysconf and sched_getaffinity reach glibc and the kernel without it. */
long __sysconf(int name);

static long shown(void) {
    const char *wanted = getenv("SHOWN_PROCESSORS");
    return wanted ? strtol(wanted, NULL, 10) : 0;
}

static void add_processors(size_t size, cpu_set_t *set) {
    const long wanted = shown();
    long count = CPU_COUNT_S(size, set);
    for (size_t cpu = 0; count < wanted && cpu < size * 8; ++cpu) {
        if (!CPU_ISSET_S(cpu, size, set)) {
            CPU_SET_S(cpu, size, set);
            ++count;
        }
    }
}

/* The system call fills the bytes of the kernel's own mask; glibc clears the rest. */
int sched_getaffinity(pid_t pid, size_t size, cpu_set_t *set) {
    const long filled = syscall(SYS_sched_getaffinity, pid, size, set);
    if (filled < 0) return -1;
    memset((char *)set + filled, 0, size - (size_t)filled);
    add_processors(size, set);
    return 0;
}

int pthread_getaffinity_np(pthread_t thread, size_t size, cpu_set_t *set) {
    int (*real)(pthread_t, size_t, cpu_set_t *);
    void *symbol = dlsym(RTLD_NEXT, "pthread_getaffinity_np");
    /* dlsym answers a data pointer; copying it keeps ISO C's function pointers apart. */
    memcpy(&real, &symbol, sizeof symbol);
    const int r = real(thread, size, set);
    if (r == 0) add_processors(size, set);
    return r;
}

long sysconf(int name) {
    const long wanted = shown();
    if ((name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) && wanted > 0) return wanted;
    return __sysconf(name);
}
