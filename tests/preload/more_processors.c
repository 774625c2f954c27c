/* Test-only LD_PRELOAD library: shows the program a machine with more processors than it
 * may run on, so that a team of three or four threads can be run on a two-processor machine.
 *
 * SHOWN_PROCESSORS  how many processors the affinity mask holds, as sched_getaffinity and
 *                   pthread_getaffinity_np report it (OpenMP counts its processors by the
 *                   latter): the CPUs the process may run on, then others after them up to
 *                   that number. Nothing is bound: the kernel still runs every thread on the
 *                   CPUs it really has, which the team then shares.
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

static int (*real_sched_getaffinity)(pid_t, size_t, cpu_set_t *);
static int (*real_pthread_getaffinity_np)(pthread_t, size_t, cpu_set_t *);
static long shown;
static pthread_once_t once = PTHREAD_ONCE_INIT;

/* dlsym answers a data pointer; copying it keeps ISO C's function pointers apart. */
static void resolve(void **slot, const char *name) {
    void *symbol = dlsym(RTLD_NEXT, name);
    memcpy(slot, &symbol, sizeof symbol);
}

static void load(void) {
    resolve((void **)&real_sched_getaffinity, "sched_getaffinity");
    resolve((void **)&real_pthread_getaffinity_np, "pthread_getaffinity_np");
    const char *wanted = getenv("SHOWN_PROCESSORS");
    shown = wanted ? strtol(wanted, NULL, 10) : 0;
}

/* OpenMP reads the mask from its own constructor, which may run before ours. */
static void ready(void) { pthread_once(&once, load); }

static void add_processors(size_t size, cpu_set_t *set) {
    long count = CPU_COUNT_S(size, set);
    for (size_t cpu = 0; count < shown && cpu < size * 8; ++cpu) {
        if (!CPU_ISSET_S(cpu, size, set)) {
            CPU_SET_S(cpu, size, set);
            ++count;
        }
    }
}

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t *set) {
    ready();
    int r = real_sched_getaffinity(pid, size, set);
    if (r == 0) add_processors(size, set);
    return r;
}

int pthread_getaffinity_np(pthread_t thread, size_t size, cpu_set_t *set) {
    ready();
    int r = real_pthread_getaffinity_np(thread, size, set);
    if (r == 0) add_processors(size, set);
    return r;
}
