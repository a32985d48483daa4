/* A host program: loads the library with dlopen, finds AnalysisWrapper and
 * runs one analysis, then prints the two counts and the reserved integers.
 * usage: host LIBRARY IMAGE TABLE CONTOURS MIN_AREA MIN_LIFETIME ROUNDNESS VOLUME CHANNEL */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "toposweep/toposweep.h"

typedef void (*analysis_fn)(const char*, const char*, const char*, int32_t, int32_t, int32_t,
                            int32_t, int32_t, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                            int32_t*);

int main(int argc, char** argv) {
  if (argc != 10) {
    fprintf(stderr, "usage: host LIBRARY IMAGE TABLE CONTOURS A L R V C\n");
    return 64;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 65;
  }
  analysis_fn analyse = (analysis_fn)dlsym(lib, "AnalysisWrapper");
  if (!analyse) {
    fprintf(stderr, "dlsym: %s\n", dlerror());
    return 66;
  }
  int32_t comps = -7, holes = -7, reserved = 12345;
  int32_t a[5];
  for (int i = 0; i < 5; ++i) a[i] = (int32_t)strtol(argv[5 + i], NULL, 10);
  /* Two analyses in a row: the second must give the same results. */
  for (int round = 0; round < 2; ++round) {
    analyse(argv[2], argv[3], argv[4], a[0], a[1], a[2], a[3], a[4], &comps, &holes, &reserved,
            NULL, NULL, &reserved);
  }
  printf("%d %d %d\n", comps, holes, reserved);
  return dlclose(lib) == 0 ? 0 : 67;
}
