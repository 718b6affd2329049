// A preloaded stand-in for a full inotify watch table, for the end-to-end
// tests of the folder watcher: the machine-wide fs.inotify.max_user_watches
// cannot be lowered without failing every other test that runs beside.
//
// BRENLA_INOTIFY_UNDER names a folder and BRENLA_INOTIFY_WATCHES a count:
// once that many watches of paths below the folder are held, inotify_add_watch
// of another path below it fails with ENOSPC, as the kernel's does at the
// limit. Removed watches free their place; watches that the kernel drops by
// itself (the folder deleted) keep theirs, so the table only ever looks
// fuller. Paths elsewhere pass through untouched.
//
// The variables, and LD_PRELOAD, are taken out of the environment at load:
// what the process starts runs without the stand-in.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>

typedef int (*AddWatchFn)(int, const char*, uint32_t);
typedef int (*RmWatchFn)(int, int);

enum { kMaxHeld = 4096 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char under[4096];
static size_t underLength;
static long limit = -1;  // -1: no limit
static struct {
    int fd, wd;
} held[kMaxHeld];
static size_t heldCount;
static AddWatchFn realAdd;
static RmWatchFn realRm;

__attribute__((constructor)) static void readSettings(void) {
    realAdd = (AddWatchFn)dlsym(RTLD_NEXT, "inotify_add_watch");
    realRm = (RmWatchFn)dlsym(RTLD_NEXT, "inotify_rm_watch");
    const char* u = getenv("BRENLA_INOTIFY_UNDER");
    const char* n = getenv("BRENLA_INOTIFY_WATCHES");
    if (u && n && strlen(u) < sizeof under) {
        strcpy(under, u);
        underLength = strlen(under);
        while (underLength > 1 && under[underLength - 1] == '/') under[--underLength] = 0;
        limit = strtol(n, NULL, 10);
    }
    unsetenv("BRENLA_INOTIFY_UNDER");
    unsetenv("BRENLA_INOTIFY_WATCHES");
    unsetenv("LD_PRELOAD");
}

static int isBelow(const char* path) {
    return limit >= 0 && strncmp(path, under, underLength) == 0 &&
           (path[underLength] == 0 || path[underLength] == '/');
}

static int findHeld(int fd, int wd) {
    for (size_t i = 0; i < heldCount; ++i)
        if (held[i].fd == fd && held[i].wd == wd) return (int)i;
    return -1;
}

int inotify_add_watch(int fd, const char* path, uint32_t mask) {
    if (!isBelow(path)) return realAdd(fd, path, mask);
    pthread_mutex_lock(&lock);
    int wd;
    if ((long)heldCount >= limit || heldCount == kMaxHeld) {
        wd = -1;
        errno = ENOSPC;
    } else {
        wd = realAdd(fd, path, mask);
        // The same folder again is the same watch, no second place.
        if (wd >= 0 && findHeld(fd, wd) < 0) {
            held[heldCount].fd = fd;
            held[heldCount].wd = wd;
            ++heldCount;
        }
    }
    int saved = errno;
    pthread_mutex_unlock(&lock);
    errno = saved;
    return wd;
}

int inotify_rm_watch(int fd, int wd) {
    int r = realRm(fd, wd);
    int saved = errno;
    pthread_mutex_lock(&lock);
    int i = findHeld(fd, wd);
    if (i >= 0) held[i] = held[--heldCount];
    pthread_mutex_unlock(&lock);
    errno = saved;
    return r;
}
