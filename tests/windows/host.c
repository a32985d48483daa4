/* A Windows host program: loads the DLL with LoadLibrary, finds
 * AnalysisWrapper with GetProcAddress and runs one analysis twice, then prints
 * the two counts and the reserved integer (which must stay 12345).
 *   host DLL IMAGE TABLE CONTOURS MIN_AREA MIN_LIFETIME ROUNDNESS VOLUME CHANNEL
 * Built with TOPOSWEEP_STDCALL defined, it calls with stdcall.
 *   host gray DLL IMAGE OUT
 * decodes the image with ts_image_load and writes "WIDTH HEIGHT\n" and the gray
 * plane to OUT; on failure it prints the status text and exits with 3.
 *   host trace DLL IMAGE VERBOSITY MIN_AREA
 * analyses the image with ts_analyze_file at that trace level: the engine's
 * trace is all it prints. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "toposweep/toposweep.h"

typedef void(TOPOSWEEP_CALL* analysis_fn)(const char*, const char*, const char*, int32_t, int32_t,
                                          int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*,
                                          int32_t*, int32_t*, int32_t*);

typedef ts_status (*load_fn)(const char*, uint64_t, ts_image**);
typedef int32_t (*size_fn)(const ts_image*);
typedef const uint8_t* (*pixels_fn)(const ts_image*);
typedef void (*free_fn)(ts_image*);
typedef const char* (*text_fn)(ts_status);

static FARPROC Find(HMODULE lib, const char* name) {
  FARPROC f = GetProcAddress(lib, name);
  if (!f) {
    fprintf(stderr, "GetProcAddress %s: error %lu\n", name, (unsigned long)GetLastError());
    exit(66);
  }
  return f;
}

static HMODULE Load(const char* path) {
  HMODULE lib = LoadLibraryA(path);
  if (!lib) {
    fprintf(stderr, "LoadLibrary: error %lu\n", (unsigned long)GetLastError());
    exit(65);
  }
  return lib;
}

static int Gray(const char* dll, const char* image_path, const char* out_path) {
  HMODULE lib = Load(dll);
  load_fn load = (load_fn)(void (*)(void))Find(lib, "ts_image_load");
  size_fn width = (size_fn)(void (*)(void))Find(lib, "ts_image_width");
  size_fn height = (size_fn)(void (*)(void))Find(lib, "ts_image_height");
  pixels_fn pixels = (pixels_fn)(void (*)(void))Find(lib, "ts_image_pixels");
  free_fn release = (free_fn)(void (*)(void))Find(lib, "ts_image_free");
  text_fn text = (text_fn)(void (*)(void))Find(lib, "ts_status_text");
  ts_image* image = NULL;
  ts_status status = load(image_path, 0, &image);
  if (status != TS_OK) {
    printf("%s\n", text(status));
    return 3;
  }
  FILE* out = fopen(out_path, "wb");
  if (!out) {
    release(image);
    return 68;
  }
  const int32_t w = width(image), h = height(image);
  fprintf(out, "%d %d\n", (int)w, (int)h);
  fwrite(pixels(image), 1, (size_t)w * (size_t)h, out);
  fclose(out);
  release(image);
  return FreeLibrary(lib) ? 0 : 67;
}

typedef void (*init_fn)(ts_params*);
typedef ts_status (*analyze_fn)(const char*, const ts_params*, ts_result**);
typedef void (*result_free_fn)(ts_result*);

static int Trace(const char* dll, const char* image_path, int32_t verbosity, int32_t min_area) {
  HMODULE lib = Load(dll);
  init_fn init = (init_fn)(void (*)(void))Find(lib, "ts_params_init");
  analyze_fn analyze = (analyze_fn)(void (*)(void))Find(lib, "ts_analyze_file");
  result_free_fn release = (result_free_fn)(void (*)(void))Find(lib, "ts_result_free");
  ts_params params;
  init(&params);
  params.verbosity = verbosity;
  params.min_area = min_area;
  ts_result* result = NULL;
  const ts_status status = analyze(image_path, &params, &result);
  release(result);
  fflush(stdout);
  if (status != TS_OK) return 3;
  return FreeLibrary(lib) ? 0 : 67;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "gray") == 0) return Gray(argv[2], argv[3], argv[4]);
  if (argc == 6 && strcmp(argv[1], "trace") == 0) {
    return Trace(argv[2], argv[3], (int32_t)strtol(argv[4], NULL, 10),
                 (int32_t)strtol(argv[5], NULL, 10));
  }
  if (argc != 10) {
    fprintf(stderr,
            "usage: host DLL IMAGE TABLE CONTOURS A L R V C | host gray DLL IMAGE OUT"
            " | host trace DLL IMAGE VERBOSITY MIN_AREA\n");
    return 64;
  }
  HMODULE lib = Load(argv[1]);
  analysis_fn analyse = (analysis_fn)(void (*)(void))Find(lib, "AnalysisWrapper");
  int32_t comps = -7, holes = -7, reserved = 12345;
  int32_t a[5];
  for (int i = 0; i < 5; ++i) a[i] = (int32_t)strtol(argv[5 + i], NULL, 10);
  /* Two analyses in a row: the second must give the same results. */
  for (int round = 0; round < 2; ++round) {
    analyse(argv[2], argv[3], argv[4], a[0], a[1], a[2], a[3], a[4], &comps, &holes, &reserved,
            NULL, NULL, &reserved);
  }
  printf("%d %d %d\n", comps, holes, reserved);
  fflush(stdout);
  return FreeLibrary(lib) ? 0 : 67;
}
