/* Loaded with LD_PRELOAD into a real run of the command line: every rename
   from or to a name that ends in the file name in TOPOSWEEP_FAIL_RENAME
   fails with EBUSY, as a rename of or onto a mount point does. One whose new name ends in
   TOPOSWEEP_PAUSE_RENAME first creates the file TOPOSWEEP_PAUSE_MARK and
   waits half a second, for a signal to come meanwhile. Others go through.
   With TOPOSWEEP_NO_RENAME_FLAGS, renameat2 with flags fails with EINVAL;
   with TOPOSWEEP_NO_LINK, link fails with EPERM. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int Named(const char* path, const char* variable) {
  const char* name = getenv(variable);
  if (!name || !*name || !path) return 0;
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  return strcmp(base, name) == 0;
}

static int Refused(const char* from, const char* path) {
  if (Named(from, "TOPOSWEEP_FAIL_RENAME")) {
    errno = EBUSY;
    return 1;
  }
  if (Named(path, "TOPOSWEEP_PAUSE_RENAME")) {
    const char* mark = getenv("TOPOSWEEP_PAUSE_MARK");
    if (mark) close(open(mark, O_WRONLY | O_CREAT, 0644));
    const struct timespec pause = {0, 500000000};
    nanosleep(&pause, NULL);
  }
  if (!Named(path, "TOPOSWEEP_FAIL_RENAME")) return 0;
  errno = EBUSY;
  return 1;
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  static int (*next)(const char*, const char*);
  if (Refused(from, to)) return -1;
  if (!next) next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return next(from, to);
}

__attribute__((visibility("default"))) int renameat(int from_dir, const char* from, int to_dir,
                                                    const char* to) {
  static int (*next)(int, const char*, int, const char*);
  if (Refused(from, to)) return -1;
  if (!next) next = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return next(from_dir, from, to_dir, to);
}

__attribute__((visibility("default"))) int renameat2(int from_dir, const char* from, int to_dir,
                                                     const char* to, unsigned flags) {
  static int (*next)(int, const char*, int, const char*, unsigned);
  if (flags != 0 && getenv("TOPOSWEEP_NO_RENAME_FLAGS")) {
    errno = EINVAL;  // as a file system that cannot swap files says
    return -1;
  }
  if (Refused(from, to)) return -1;
  if (!next)
    next = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
  return next(from_dir, from, to_dir, to, flags);
}

__attribute__((visibility("default"))) int link(const char* from, const char* to) {
  static int (*next)(const char*, const char*);
  if (getenv("TOPOSWEEP_NO_LINK")) {
    errno = EPERM;  // as a file system without hard links says
    return -1;
  }
  if (!next) next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  return next(from, to);
}
