/* toposweep: dark and light objects found by following the topology of an
 * image while a gray-level threshold rises from 1 to 256.
 *
 * Two ways in:
 *   - AnalysisWrapper, the host call: one image file in, two result files and
 *     two counts out. It keeps its engine in the process between calls and is
 *     not re-entrant (see below).
 *   - The ts_ functions: the same analysis, re-entrant, with results in
 *     memory and error codes instead of process exits.
 *
 * Images. The decoder is chosen by the file's content, never its name: PNG
 * (1 to 16 bits, gray, gray+alpha, palette with transparency, RGB, RGBA,
 * interlaced), JPEG (gray, RGB, CMYK/YCCK, progressive; EXIF orientation is
 * not applied), TIFF (1, 8 and 16 bits per sample, gray, palette, RGB, RGBA,
 * strips or tiles; 32- and 64-bit float gray or RGB samples, mapped as float
 * arrays are; the first page or ts_params.page), FITS (an image HDU, see
 * ts_params.hdu; values after BSCALE and BZERO, unscaled bytes as they are,
 * unsigned 16-bit as 16-bit files, others as float arrays; rows in stored
 * order; not read by AnalysisWrapper, which analyses it as empty), GIF (first frame), WebP, BMP and Netpbm; whole-slide files through
 * ts_params.slide. Every pixel is
 * composited over black (c * a / max_alpha, rounded); samples deeper than 8
 * bits are reduced to 8 (v * 255 / max_value, rounded; ts_params.levels
 * chooses another mapping, see ts_levels); the image keeps its own size. Under
 * TS_RULES_HOST (the host call's, and the default here) the gray value is
 * R(red) + G(green) + B(blue), with R(i), G(i), B(i) the products i * 0.299,
 * i * 0.587 and i * 0.114 each rounded to the nearest integer, halves to
 * even: pure red gives 76, green 150, blue 29, and a gray pixel does not
 * always keep its value (4 gives 3, 6 gives 7). Under TS_RULES_LINEAGE a gray
 * pixel keeps its value (see ts_rules).
 *
 * Objects. Pixels of gray value v enter at level v + 1, so connected dark
 * regions (pixels touching at a side or a corner) are components, objects of
 * dim 0, and enclosed light regions (connected through sides) are holes,
 * objects of dim 1. Each object is reported as the 13 integers of
 * TS_OBJECT_FIELDS (below), in that order; its contour as point_count
 * (x = column, y = row) vertex positions, the last one equal to the start.
 */
#ifndef TOPOSWEEP_TOPOSWEEP_H
#define TOPOSWEEP_TOPOSWEEP_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TOPOSWEEP_API __declspec(dllexport)
#else
#define TOPOSWEEP_API __attribute__((visibility("default")))
#endif

/* Calling convention of AnalysisWrapper: the C convention, unless a 32-bit
 * Windows DLL was built with -DTOPOSWEEP_STDCALL=ON for hosts that call it
 * with stdcall; such hosts define TOPOSWEEP_STDCALL before including this. */
#if defined(_WIN32) && defined(TOPOSWEEP_STDCALL)
#define TOPOSWEEP_CALL __stdcall
#else
#define TOPOSWEEP_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host call: analyses the image at image_path and writes two files.
 *
 *   contour_path: for every object with a contour, in object order, two lines
 *     per point: x, then y.
 *   table_path: 13 lines per object, the fields of TS_OBJECT_FIELDS in order.
 *   Every line is one decimal integer ("-" for negatives) ended by CR LF; a
 *   file with nothing to hold is empty. The contour file is opened (and
 *   emptied) first and closed before the table file is opened.
 *
 *   min_area, min_lifetime: least |area| and least lifetime in levels of a
 *     significant cycle, used by the sweep and by the selection.
 *   roundness_limit: least roundness percentage of a selected object.
 *   min_volume: least |sum_area| of a selected object.
 *     A filter value of 0 or less switches its test off in the selection.
 *   channel: colour channel of the contour plane; since the image is made
 *     gray first, every channel gives the same result.
 *   component_count, holes_count: receive the numbers of significant
 *     component and hole lineages; must point to writable integers.
 *   reserved_1..4: never read or written; may be null.
 *
 * An image that cannot be decoded is analysed as an empty image (counts 0,
 * empty files); so is one whose analysis would need more work memory than is
 * available (see ts_image_work_memory). When a result file cannot be opened, the line
 * "Error: file could not be opened" goes to standard output and the process
 * exits with status 1. When memory runs out, one line goes to standard error
 * and the process exits with status 2.
 *
 * Not re-entrant: the call keeps one engine for the whole process, with no
 * lock (its node records stay until the next call, and its trace level persists), so two
 * calls must never run at the same time. Use ts_analyze_* from threads. */
TOPOSWEEP_API void TOPOSWEEP_CALL AnalysisWrapper(
    const char* image_path, const char* table_path, const char* contour_path, int32_t min_area,
    int32_t min_lifetime, int32_t roundness_limit, int32_t min_volume, int32_t channel,
    int32_t* component_count, int32_t* holes_count, int32_t* reserved_1, int32_t* reserved_2,
    int32_t* reserved_3, int32_t* reserved_4);

/* ---- Re-entrant API ---- */

/* The status codes, X(name, value, text): the one list from which the enum,
 * ts_status_text and the bindings' tables are made. */
#define TS_STATUS_CODES(X)                                                               \
  X(TS_OK, 0, "ok")                                                                      \
  X(TS_ERR_NOT_FOUND, 1, "not found")         /* the image file does not exist */        \
  X(TS_ERR_UNREADABLE, 2, "unreadable")       /* exists, cannot be read (a directory) */ \
  X(TS_ERR_UNSUPPORTED, 3, "unsupported format") /* not a format we read */              \
  X(TS_ERR_CORRUPT, 4, "corrupt")             /* truncated or damaged */                 \
  X(TS_ERR_TOO_LARGE, 5, "too large")         /* beyond the pixel limit or the memory */ \
  X(TS_ERR_OUT_OF_MEMORY, 6, "out of memory") /* memory ran out during the analysis */   \
  X(TS_ERR_CONTOUR_FILE, 7, "contour file could not be opened")                          \
  X(TS_ERR_TABLE_FILE, 8, "table file could not be opened")                              \
  X(TS_ERR_INVALID_ARGUMENT, 9, "invalid argument") /* a null pointer, a negative size */ \
  X(TS_ERR_MEMORY_BUDGET, 10, "work memory estimate exceeds the budget")                 \
  X(TS_ERR_WRITE, 11, "a result file could not be written") /* a write or close failed */ \
  X(TS_ERR_INTERNAL, 12, "internal error") /* the engine found an invariant broken */

#define TS_STATUS_ENUMERATOR_(name, value, text) name = value,
typedef enum ts_status { TS_STATUS_CODES(TS_STATUS_ENUMERATOR_) } ts_status;
#undef TS_STATUS_ENUMERATOR_

/* A short English text for a status, e.g. "unsupported format"; "unknown
 * status" for a value that is none of the codes. */
TOPOSWEEP_API const char* ts_status_text(ts_status status);

/* Version of the library, "major.minor.patch". */
TOPOSWEEP_API const char* ts_version(void);

typedef struct ts_params {
  int32_t min_area;
  int32_t min_lifetime;
  int32_t roundness_limit;
  int32_t min_volume;
  int32_t channel;
  /* Engine trace level, 0 (silent) to 6. The trace goes to `trace` when set,
   * else to standard output when verbosity is above 0; with neither, nothing
   * is written. */
  int32_t verbosity;
  uint64_t max_pixels;  /* images with more pixels are refused as too large; 0 = 2^28 */
  /* Work memory the analysis may take, in bytes; 0 = the memory available
   * (MemAvailable of /proc/meminfo) when the analysis starts. An image whose
   * estimate (ts_image_work_memory) is larger is refused with
   * TS_ERR_MEMORY_BUDGET before anything is allocated for it. */
  uint64_t memory_budget;
  /* Receives the trace text, `length` bytes at a time (not NUL-terminated),
   * on the analysing thread; null = see verbosity. Messages about internal
   * faults come here whatever the verbosity. */
  void (*trace)(void* user, const char* text, size_t length);
  void* trace_user; /* passed to trace as `user` */
  /* Nonzero: the trace's pauses wait as the host call's do (characters read
   * from standard input, a key on the terminal); 0 = the analysis never reads
   * standard input or the terminal. */
  int32_t trace_pauses;
  /* Which node of each selected object's lineage is measured, outlined and
   * reported (a ts_outline_at value). Under TS_RULES_HOST the selection does
   * not change with it; under TS_RULES_LINEAGE the area and roundness filters
   * test the node it names. Another value is TS_ERR_INVALID_ARGUMENT. */
  int32_t outline_at;
  /* Not 0: keep only the selected objects that lie inside no other selected
   * object of the same kind (their outlines; of two equal ones, the first). */
  int32_t outermost;
  /* Threads one analysis may use, 0 = one per core; at most 4096. The stages
   * whose work divides (the selection's filter tests, anchor walks and
   * contour tracing across objects) are spread over them; the sweep runs on
   * one. Every result is the same on any number of threads. A negative value
   * or one above 4096 is TS_ERR_INVALID_ARGUMENT. */
  int32_t threads;
  /* How samples become the 256 levels when an image is loaded (ts_levels);
   * default TS_LEVELS_HIGH_BYTE, the host call's reduction. */
  int32_t levels;
  /* Of TS_LEVELS_RANGE: the sample values mapped onto 0 and 255, finite,
   * levels_low < levels_high. */
  double levels_low;
  double levels_high;
  /* The colour band made into levels when an image is loaded (ts_band);
   * default TS_BAND_GRAY. */
  int32_t band;
  /* Of a file holding several images (a multi-page TIFF, the planes of a
   * FITS cube), the one loaded: 1 for the first; 0 (the default) = the first
   * (ts_image_pages tells how many there are). Reduced-resolution copies in a
   * TIFF are not pages. A page the file does not hold is
   * TS_ERR_INVALID_ARGUMENT when the image is loaded. */
  int32_t page;
  /* FITS: the HDU loaded, 0 the primary, N the Nth extension; -1 (the
   * default) = the first that holds an image of two or more axes. */
  int32_t hdu;
  /* Not 0: the file is read as a whole slide through OpenSlide (SVS, NDPI,
   * MRXS, tiled TIFF, ...), its pyramid level slide_level (0 the full
   * resolution) read whole; its colours are drawn over black and made gray.
   * A level beyond the slide's is TS_ERR_INVALID_ARGUMENT, one above
   * max_pixels TS_ERR_TOO_LARGE. */
  int32_t slide;
  int32_t slide_level;
  /* Receives an analysis's progress on the analysing thread: the stage (a
   * ts_stage) and the part of it done, 0 to 1, at the start of each stage,
   * about every 1 % of the sweep's pixels and at the end. Null (the
   * default) = none; it never changes a result. */
  void (*progress)(void* user, int32_t stage, double done);
  void* progress_user; /* passed to progress as `user` */
  /* How objects are chosen and how images become gray (a ts_rules value);
   * default TS_RULES_HOST. Another value is TS_ERR_INVALID_ARGUMENT, both
   * when an image is loaded and when it is analysed. */
  int32_t rules;
  /* Of TS_OUTLINE_STABLE: the levels either side over which an object's area
   * change is measured, 1 to 127; 0 = 10. Another value is
   * TS_ERR_INVALID_ARGUMENT. */
  int32_t stability_delta;
  /* Length of a pixel's side for ts_result_measure, in the caller's unit;
   * 0 = the image's own (ts_image_pixel_size), or 1 when it has none. A
   * negative or non-finite value is TS_ERR_INVALID_ARGUMENT. */
  double pixel_size;
  /* Not 0: drop the selected objects that touch the image's edge (a pixel
   * inside the outline in its first or last row or column). */
  int32_t exclude_border;
  /* Which engine sweeps the image (a ts_engine value); default
   * TS_ENGINE_SERIAL. Both give the same counts, Betti curve and objects,
   * byte for byte; the trace from verbosity 2 on always shows the serial
   * engine's steps. Another value is TS_ERR_INVALID_ARGUMENT. */
  int32_t engine;
  /* Of TS_ENGINE_TILES: the side of its square tiles in pixels, 1 to 1024;
   * 0 = 256. The results do not depend on it. Another value is
   * TS_ERR_INVALID_ARGUMENT. */
  int32_t tile_size;
} ts_params;

/* Engines (ts_params.engine).
 *   SERIAL: one sweep of the whole image on one thread, cell by cell.
 *   TILES: the image cut into tiles, each swept on its own on the threads
 *     (ts_params.threads), then put together exactly. */
typedef enum ts_engine { TS_ENGINE_SERIAL = 0, TS_ENGINE_TILES = 1 } ts_engine;

/* Stages of an analysis (ts_params.progress). */
typedef enum ts_stage {
  TS_STAGE_SWEEP = 1,    /* the threshold rising through the levels */
  TS_STAGE_SELECT = 2,   /* the objects picked from the lineages */
  TS_STAGE_CONTOURS = 3  /* the objects measured and outlined */
} ts_stage;

/* Rules (ts_params.rules).
 *   HOST: the host call's in every respect. The selection reports a node of
 *     a lineage where a run of nodes that pass every filter begins (so a
 *     filter may move an object, or split one lineage into several objects);
 *     gray images go through the three gray tables; outline_at START takes
 *     the anchor's record.
 *   LINEAGE: every lineage (see ts_outline_at) is one candidate object,
 *     measured at the place outline_at names, which no filter moves. The
 *     area and roundness filters test that measurement, the lifetime and
 *     volume filters the lineage as a whole (its lifetime from where it
 *     appears to where it ends; its area summed over the levels it lived up
 *     to its end). Adding or tightening a filter only removes objects and
 *     never changes a kept object's record. Without any filter every lineage
 *     is an object. Images are made gray as stored: a gray image, and any
 *     pixel whose three samples are equal, keeps its value; other colour
 *     pixels become round(0.299 R + 0.587 G + 0.114 B) (halves up). The band
 *     and the level mappings are as under HOST. The command line and the
 *     Python package use these rules with outline_at TS_OUTLINE_STABLE and
 *     TS_LEVELS_AUTO; ts_params_init leaves outline_at at TS_OUTLINE_START,
 *     which under these rules is where each lineage appears (often a few
 *     pixels). */
typedef enum ts_rules { TS_RULES_HOST = 0, TS_RULES_LINEAGE = 1 } ts_rules;

/* Mappings of samples onto the levels 0..255 (ts_params.levels).
 *   HIGH_BYTE: round(v * 255 / max), max the largest value of the sample's
 *     depth (65535 for 16 bits): 8-bit samples stay as they are.
 *   STRETCH: the image's least (lo) to greatest (hi) sample onto 0..255.
 *   RANGE: lo and hi given (levels_low, levels_high). Both map
 *     round((v - lo) * 255 / (hi - lo)), halves up, clamped to 0..255; an
 *     image whose lo equals its hi is 0 everywhere.
 *   AUTO: STRETCH for samples deeper than 8 bits, HIGH_BYTE for the others.
 * Samples deeper than 8 bits are kept at full depth by the decoder and each
 * colour sample (gray, or red, green and blue) is mapped before the pixel is
 * drawn over black and made gray (alpha is reduced by its depth, never
 * mapped), so HIGH_BYTE gives the host call's result exactly; STRETCH takes
 * lo and hi over the colour samples the band reads. Images of 8 bits or fewer
 * per sample are made gray (or their band) first, and STRETCH or RANGE map
 * those levels. */
typedef enum ts_levels {
  TS_LEVELS_HIGH_BYTE = 0,
  TS_LEVELS_STRETCH = 1,
  TS_LEVELS_RANGE = 2,
  TS_LEVELS_AUTO = 3
} ts_levels;

/* Colour bands (ts_params.band): GRAY, the three gray tables; RED, GREEN,
 * BLUE, that channel's sample alone, drawn over black. A gray image's red,
 * green and blue are its gray sample itself (not passed through the tables). */
typedef enum ts_band {
  TS_BAND_GRAY = 0,
  TS_BAND_RED = 1,
  TS_BAND_GREEN = 2,
  TS_BAND_BLUE = 3
} ts_band;

/* Where along its lineage an object is measured. A dark object appears at
 * its birth level and grows with the levels, a light one appears at its peak
 * level and grows going down them; where objects meet, the older (dark) or
 * brighter (light) goes on. An object ends where it merges into something
 * larger (more joins it within one level than it held), at the end of the
 * sweep, or, for a light object, where it came out of a component. */
typedef enum ts_outline_at {
  TS_OUTLINE_START = 0, /* where its significant run begins (the host call's) */
  TS_OUTLINE_HALF = 1,  /* at the level half way between where it appears and ends */
  TS_OUTLINE_END = 2,   /* at its largest extent, just before it ends */
  /* at the level L of least |area(L + d) - area(L - d)| / area(L) with
   * d = stability_delta, among the levels between HALF's level and where
   * the lineage ends whose L - d and L + d lie on the lineage (the lower
   * level on a tie); HALF where there is none. Under TS_RULES_HOST, START means where the
   * significant run begins; under TS_RULES_LINEAGE, where the lineage appears. */
  TS_OUTLINE_STABLE = 3
} ts_outline_at;

/* Fills params with the defaults: every filter 0, channel 0, verbosity 0, no
 * trace sink, no pauses, outline_at TS_OUTLINE_START, outermost 0, one thread
 * (so that callers running analyses side by side get no more threads than
 * they start), TS_LEVELS_HIGH_BYTE, TS_BAND_GRAY, page 0, hdu -1, no slide,
 * TS_RULES_HOST, stability_delta 10, pixel_size 0 (the image's own), exclude_border
 * 0. A null params is ignored. */
TOPOSWEEP_API void ts_params_init(ts_params* params);

/* The 13 fields of an object's record in file order, X(type, name): the one
 * list from which ts_object, the result files, the tables and the Python
 * package are made. The int64_t fields (area, moments and their sums) are
 * exact here; the result files carry their low 32 bits. */
#define TS_OBJECT_FIELDS(X) \
  X(int32_t, birth_level)   \
  X(int32_t, dim)           \
  X(int32_t, last_level)    \
  X(int64_t, area)          \
  X(int64_t, moment_x)      \
  X(int64_t, moment_y)      \
  X(int32_t, length)        \
  X(int64_t, sum_area)      \
  X(int64_t, sum_moment_x)  \
  X(int64_t, sum_moment_y)  \
  X(int32_t, peak_level)    \
  X(int32_t, corners)       \
  X(int32_t, point_count)
#define TS_OBJECT_FIELD_COUNT 13

/* One object: the record's 13 fields at full width, then contour_unclosed. */
#define TS_OBJECT_MEMBER_(type, name) type name;
typedef struct ts_object {
  TS_OBJECT_FIELDS(TS_OBJECT_MEMBER_)
  /* 1 when the object should have had a contour but its trace did not close
   * within its step bound (point_count is then 0). */
  int32_t contour_unclosed;
} ts_object;
#undef TS_OBJECT_MEMBER_

typedef struct ts_point {
  int32_t x; /* column */
  int32_t y; /* row */
} ts_point;

/* A decoded gray image. */
typedef struct ts_image ts_image;

/* Decodes an image file into a gray plane (max_pixels 0 = 2^28). Returns
 * TS_OK with *image set (free it with ts_image_free), or another status with
 * *image null. */
TOPOSWEEP_API ts_status ts_image_load(const char* path, uint64_t max_pixels, ts_image** image);
/* The same with params' max_pixels, levels, band and rules (the gray
 * conversion; null: the defaults, as ts_image_load). Returns TS_OK with
 * *image set, or another status with *image null: TS_ERR_INVALID_ARGUMENT
 * for an unknown mapping, band or rules, or a range whose bounds are not
 * finite with levels_low < levels_high. */
TOPOSWEEP_API ts_status ts_image_load_with(const char* path, const ts_params* params,
                                           ts_image** image);

/* As ts_image_load_with; on failure, also writes why in words into reason
 * (NUL-terminated, cut to capacity bytes; empty when the status says it
 * all), e.g. "page 4 asked for; the file holds 3 pages". reason may be null
 * when capacity is 0. */
TOPOSWEEP_API ts_status ts_image_load_reason(const char* path, const ts_params* params,
                                             ts_image** image, char* reason, size_t capacity);

/* The number of images the image's file holds (pages of a TIFF, planes of a
 * FITS cube), of which the image is one (ts_params.page); 1 for other files
 * and for images made from memory, 0 for a null image. */
TOPOSWEEP_API int32_t ts_image_pages(const ts_image* image);

/* Sample types of ts_image_from_samples. */
typedef enum ts_sample_type {
  TS_SAMPLES_UINT8 = 0,
  TS_SAMPLES_UINT16 = 1,
  TS_SAMPLES_FLOAT32 = 2,
  TS_SAMPLES_FLOAT64 = 3
} ts_sample_type;

/* An image from interleaved samples in host order, rows of width * channels
 * samples with no padding, made into levels by params' levels, band and rules
 * (null: the defaults). channels 1 (gray), 2 (gray, alpha), 3 (RGB) or 4 (RGBA),
 * alpha last and not premultiplied, are converted as image files are; channels
 * 0 is one sample per pixel whose mapped value is the level itself (no gray
 * tables). Float samples take channels 0, 1 or 3 and TS_LEVELS_STRETCH,
 * TS_LEVELS_RANGE or TS_LEVELS_AUTO (= stretch); NaN becomes level 0 (see
 * ts_image_levels), infinities 0 and 255. Returns TS_OK with *image set, or
 * another status with *image null: TS_ERR_INVALID_ARGUMENT for another type,
 * channel count or an invalid mapping, TS_ERR_TOO_LARGE for more pixels than
 * params' max_pixels (0 = 2^28), refused before anything is allocated. */
TOPOSWEEP_API ts_status ts_image_from_samples(const void* samples, int32_t type, int32_t width,
                                              int32_t height, int32_t channels,
                                              const ts_params* params, ts_image** image);

/* How an image's samples became its levels. */
typedef struct ts_levels_used {
  int32_t mode;         /* the ts_levels applied (never TS_LEVELS_AUTO) */
  int32_t bits;         /* bits per decoded sample: 8, 16, or 32 and 64 for floats */
  double low, high;     /* the sample values mapped onto 0 and 255 */
  uint64_t nan_samples; /* NaN samples made 0 (float samples only) */
} ts_levels_used;

/* Fills *used for an image; TS_ERR_INVALID_ARGUMENT when either is null. */
TOPOSWEEP_API ts_status ts_image_levels(const ts_image* image, ts_levels_used* used);
/* Wraps a copy of a gray plane of width x height bytes, row-major. Returns
 * TS_OK with *image set, or another status (TS_ERR_INVALID_ARGUMENT for a
 * negative size or null pixels) with *image null. */
TOPOSWEEP_API ts_status ts_image_from_gray(const uint8_t* pixels, int32_t width, int32_t height,
                                           ts_image** image);
/* Converts interleaved 8-bit pixels by the rules for image files: channels is
 * 1 (gray), 2 (gray, alpha), 3 (RGB) or 4 (RGBA), alpha last and not
 * premultiplied. Each pixel is composited over black, then made gray by the
 * three tables, so a gray value of 4 becomes 3 as it does in a gray file (use
 * ts_image_from_gray to keep a gray plane as it is). Rows are width * channels
 * bytes with no padding. TS_ERR_INVALID_ARGUMENT for another channel count. */
TOPOSWEEP_API ts_status ts_image_from_rgba(const uint8_t* pixels, int32_t width, int32_t height,
                                           int32_t channels, ts_image** image);
/* The image's size in pixels; 0 for a null image. */
TOPOSWEEP_API int32_t ts_image_width(const ts_image* image);
TOPOSWEEP_API int32_t ts_image_height(const ts_image* image);
/* The gray plane, width x height bytes, row-major; valid until ts_image_free.
 * Null for a null image. */
TOPOSWEEP_API const uint8_t* ts_image_pixels(const ts_image* image);
/* Frees an image; null is ignored. */
TOPOSWEEP_API void ts_image_free(ts_image* image);
/* Estimated peak work memory, in bytes, of analysing the image (the plane
 * included): a fixed part, a part per pixel and a part per run of levels
 * through which a cycle stays unchanged, the runs counted in a pass over the
 * plane that takes 12 bytes per pixel and a fraction of the analysis time;
 * under the rules the image was loaded with (ts_params.rules of
 * ts_image_load_with or ts_image_from_samples; the lineage rules take more
 * per run). UINT64_MAX when not even the count's memory can be had. */
TOPOSWEEP_API uint64_t ts_image_work_memory(const ts_image* image);
/* The budget in force for a requested one: `requested` when not 0, else the
 * memory available now. */
TOPOSWEEP_API uint64_t ts_memory_budget(uint64_t requested);
/* Whether an image of width x height pixels can be taken at all, from its
 * size alone, before any sample is read or copied: TS_ERR_TOO_LARGE when it
 * has more pixels than params' max_pixels (0 = 2^28), TS_ERR_MEMORY_BUDGET
 * when the work memory its size alone takes exceeds params' memory_budget
 * (0 = no budget checked here), TS_ERR_INVALID_ARGUMENT for a negative size,
 * else TS_OK (the analysis may still be refused by its estimate). Null params
 * are the defaults. */
TOPOSWEEP_API ts_status ts_check_size(int64_t width, int64_t height, const ts_params* params);

/* The result of one analysis. */
typedef struct ts_result ts_result;

/* Analyses an image file. A file that cannot be decoded is an error here (the
 * host call analyses it as empty instead). Returns TS_OK with *result set (free
 * it with ts_result_free), or another status with *result null. */
TOPOSWEEP_API ts_status ts_analyze_file(const char* path, const ts_params* params,
                                        ts_result** result);
/* Analyses a decoded image. Returns TS_OK with *result set, or another status
 * with *result null: TS_ERR_MEMORY_BUDGET, TS_ERR_OUT_OF_MEMORY, or
 * TS_ERR_INTERNAL when the engine met a broken invariant. */
TOPOSWEEP_API ts_status ts_analyze_image(const ts_image* image, const ts_params* params,
                                         ts_result** result);

/* A reusable analyser: analyses one image after another and keeps the memory
 * of its work tables between them, so that a run of images neither returns
 * their pages to the system nor has them zeroed anew; its node pools give
 * their pages back as each analysis hands them over. It holds on
 * to the memory of the largest analysis it has made until ts_analyzer_free,
 * or until an image comes that needs far less (64 MiB and 4 KiB per pixel
 * are kept for any image, more than an analysis takes per pixel).
 * The results equal those of ts_analyze_image. One analyser serves one
 * thread at a time; use one per thread. */
typedef struct ts_analyzer ts_analyzer;

/* Makes an analyser. Returns TS_OK with *analyzer set (free it with
 * ts_analyzer_free), TS_ERR_INVALID_ARGUMENT for a null analyzer or
 * TS_ERR_OUT_OF_MEMORY, with *analyzer null. */
TOPOSWEEP_API ts_status ts_analyzer_new(ts_analyzer** analyzer);
/* As ts_analyze_image and ts_analyze_file, on the analyser's memory; the
 * same statuses, and TS_ERR_INVALID_ARGUMENT for a null analyzer. A budget
 * of 0 (memory_budget) counts the memory the analyser holds as available. */
TOPOSWEEP_API ts_status ts_analyzer_analyze_image(ts_analyzer* analyzer, const ts_image* image,
                                                  const ts_params* params, ts_result** result);
TOPOSWEEP_API ts_status ts_analyzer_analyze_file(ts_analyzer* analyzer, const char* path,
                                                 const ts_params* params, ts_result** result);
/* Bytes of work memory the analyser holds between analyses; 0 for null. */
TOPOSWEEP_API uint64_t ts_analyzer_memory(const ts_analyzer* analyzer);
/* Frees the analyser and its memory; null is ignored. */
TOPOSWEEP_API void ts_analyzer_free(ts_analyzer* analyzer);

/* Significant component and hole lineages counted by the sweep; 0 for a null
 * result. */
TOPOSWEEP_API int32_t ts_result_components(const ts_result* result);
TOPOSWEEP_API int32_t ts_result_holes(const ts_result* result);
/* The analysed image's size; 0 for a null result. */
TOPOSWEEP_API int32_t ts_result_width(const ts_result* result);
TOPOSWEEP_API int32_t ts_result_height(const ts_result* result);

/* Copies up to capacity objects into buffer (may be null when capacity is 0);
 * returns the number of objects (0 for a null result). */
TOPOSWEEP_API size_t ts_result_objects(const ts_result* result, ts_object* buffer,
                                       size_t capacity);
/* Copies up to capacity points of object `index` into buffer; returns the
 * object's point count (0 for an index out of range). */
TOPOSWEEP_API size_t ts_result_contour(const ts_result* result, size_t index, ts_point* buffer,
                                       size_t capacity);
/* Copies the Betti curve: b0 and b1 at the end of every level 1..256, as
 * 512 values b0(1), b1(1), b0(2), ... into buffer. Returns TS_OK, or
 * TS_ERR_INVALID_ARGUMENT for a null result or buffer or a capacity below 512. */
TOPOSWEEP_API ts_status ts_result_betti(const ts_result* result, int32_t* buffer,
                                        size_t capacity);
/* Number of objects whose contour trace did not close (see ts_object); 0 for
 * a null result. */
TOPOSWEEP_API size_t ts_result_unclosed_contours(const ts_result* result);
/* Fills buffer (width x height values, row-major; capacity at least that)
 * with the label image of the objects: 0 for background, object index + 1
 * for the pixels its outline encloses. Larger outlines are drawn first, so
 * an object nested in another shows over it. Objects too small for a
 * contour are labelled too. TS_ERR_INVALID_ARGUMENT for a null result or
 * buffer or a capacity too small. */
TOPOSWEEP_API ts_status ts_result_labels(const ts_result* result, int32_t* buffer,
                                         size_t capacity);

/* ---- Measurements ---- */

/* How a column of ts_result_measure is written out (X's `form`). */
typedef enum ts_column_form {
  TS_COLUMN_INTEGER = 0, /* a whole number (a real once calibrated, for areas) */
  TS_COLUMN_REAL = 1,
  TS_COLUMN_KIND = 2, /* 0 dark, 1 light */
  TS_COLUMN_FLAG = 3  /* 0 or 1 */
} ts_column_form;

/* The measurement table's columns in order, X(name, scale, form): the one list
 * from which ts_result_measure, the command line's tables and report and the
 * Python package are made. `scale` is the power of the pixel size that
 * calibrates the column (1 lengths, 2 areas), `form` a ts_column_form. Every
 * measure is taken over the pixels inside the object's outline (its pixels in
 * ts_result_labels plus those of the objects drawn over it there):
 *   object: the object's index + 1, its value in ts_result_labels.
 *   kind: 0 dark, 1 light.
 *   birth_level, last_level, peak_level: as in ts_object.
 *   lifetime: what the lifetime filter tests: last - birth (dark), peak -
 *     last (light); under TS_RULES_LINEAGE the lineage's, where it ends.
 *   area: pixels inside the outline (positive for both kinds).
 *   perimeter: the boundary's length estimated from the border pixels (those
 *     with a side outside), each weighted by the border pixels around it: 1
 *     on a straight run, sqrt(2) on a diagonal, (1 + sqrt(2)) / 2 at a bend.
 *     Not the outline's crack length (its unit steps), which is about 4/pi
 *     times longer on a circle.
 *   roundness: what the roundness filter tests, 100 |4 pi area| / P^2 rounded,
 *     with the record's area and P = length - 0.2929 corners (NaN when P is 0).
 *   volume: |sum_area|, the area summed over the levels the object lived;
 *     under TS_RULES_LINEAGE, as the volume filter tests it, the lineage's
 *     up to where it ends.
 *   centroid_x, centroid_y: mean column and row of the pixels, a pixel's
 *     centre taken at its column and row index (a contour's vertex coordinates
 *     are pixel corners: add 0.5 to compare); in pixels, not calibrated.
 *   bbox_min_x, bbox_min_y, bbox_max_x, bbox_max_y: first column and row,
 *     last column and row + 1 (exclusive); in pixels.
 *   intensity_mean, _min, _max, _sum, _std (population deviation): of a gray
 *     image's samples as stored (8-bit ones, 16-bit ones unless the levels
 *     are high-byte, float ones), else of the gray levels analysed (0..255).
 *   axis_major_length, axis_minor_length: 4 sqrt of the eigenvalues of the
 *     pixels' second central moments over the area (the axes of the ellipse
 *     of the same moments).
 *   orientation: angle in radians, -pi/2 to pi/2, between the row axis (y,
 *     downwards) and the major axis, positive towards +x: 0.5 atan2(-2 b,
 *     c - a) of the inertia tensor [[a, b], [b, c]] (a the columns' variance,
 *     c the rows', b minus their covariance); pi/4 when a = c and b = 0.
 *   eccentricity: sqrt(1 - minor^2 / major^2) of those axes.
 *   feret_diameter_max: longest distance between two points on the boundary
 *     of the convex region (below), its points taken half way along the sides
 *     of its edge pixels.
 *   solidity: area / pixels of the convex region: the pixels whose centres lie
 *     in or on the convex hull of the mid-points of the object's pixel sides.
 *   touches_border: 1 when a pixel lies in the image's first or last row or
 *     column.
 * A row holds doubles: kinds and flags as 0 and 1, a TS_COLUMN_INTEGER column
 * a whole number unless calibrated. An object whose outline did not close has
 * area 0 and NaN for the measures of its pixels. */
#define TS_MEASURE_COLUMNS(X)                        \
  X(object, 0, TS_COLUMN_INTEGER)                    \
  X(kind, 0, TS_COLUMN_KIND)                         \
  X(birth_level, 0, TS_COLUMN_INTEGER)               \
  X(last_level, 0, TS_COLUMN_INTEGER)                \
  X(peak_level, 0, TS_COLUMN_INTEGER)                \
  X(lifetime, 0, TS_COLUMN_INTEGER)                  \
  X(area, 2, TS_COLUMN_INTEGER)                      \
  X(perimeter, 1, TS_COLUMN_REAL)                    \
  X(roundness, 0, TS_COLUMN_INTEGER)                 \
  X(volume, 2, TS_COLUMN_INTEGER)                    \
  X(centroid_x, 0, TS_COLUMN_REAL)                   \
  X(centroid_y, 0, TS_COLUMN_REAL)                   \
  X(bbox_min_x, 0, TS_COLUMN_INTEGER)                \
  X(bbox_min_y, 0, TS_COLUMN_INTEGER)                \
  X(bbox_max_x, 0, TS_COLUMN_INTEGER)                \
  X(bbox_max_y, 0, TS_COLUMN_INTEGER)                \
  X(intensity_mean, 0, TS_COLUMN_REAL)               \
  X(intensity_min, 0, TS_COLUMN_REAL)                \
  X(intensity_max, 0, TS_COLUMN_REAL)                \
  X(intensity_sum, 0, TS_COLUMN_REAL)                \
  X(intensity_std, 0, TS_COLUMN_REAL)                \
  X(axis_major_length, 1, TS_COLUMN_REAL)            \
  X(axis_minor_length, 1, TS_COLUMN_REAL)            \
  X(orientation, 0, TS_COLUMN_REAL)                  \
  X(eccentricity, 0, TS_COLUMN_REAL)                 \
  X(feret_diameter_max, 1, TS_COLUMN_REAL)           \
  X(solidity, 0, TS_COLUMN_REAL)                     \
  X(touches_border, 0, TS_COLUMN_FLAG)
#define TS_MEASURE_COLUMN_COUNT 28

/* TS_MEASURE_COLUMN_COUNT, for bindings that cannot read the macro. */
TOPOSWEEP_API size_t ts_measure_column_count(void);
/* The name of column `column` ("object", "kind", ...), or null past the last. */
TOPOSWEEP_API const char* ts_measure_column_name(size_t column);
/* The column's scale and form (see TS_MEASURE_COLUMNS); -1 past the last. */
TOPOSWEEP_API int32_t ts_measure_column_scale(size_t column);
TOPOSWEEP_API int32_t ts_measure_column_form(size_t column);

/* Fills buffer with the measurement table of a result and the image it was
 * analysed from: one row of TS_MEASURE_COLUMN_COUNT doubles per object, in
 * object order, row after row. Lengths are multiplied by the pixel size
 * (params->pixel_size, see ts_params; null params: the image's own) and areas
 * by its square. Returns TS_OK; TS_ERR_INVALID_ARGUMENT for a null result,
 * image or buffer (the buffer may be null when there are no objects), an
 * image of another size than the result's, a capacity below objects *
 * TS_MEASURE_COLUMN_COUNT or an invalid pixel_size; TS_ERR_OUT_OF_MEMORY. */
TOPOSWEEP_API ts_status ts_result_measure(const ts_result* result, const ts_image* image,
                                          const ts_params* params, double* buffer,
                                          size_t capacity);
/* The same for the objects first .. first + count - 1 only (count cut to the
 * objects there are), their rows from the start of buffer, which holds at
 * least that many rows: a long table a part at a time. The statuses of
 * ts_result_measure, and TS_ERR_INVALID_ARGUMENT for a first past the
 * number of objects. */
TOPOSWEEP_API ts_status ts_result_measure_range(const ts_result* result, const ts_image* image,
                                                const ts_params* params, size_t first,
                                                size_t count, double* buffer, size_t capacity);

/* The side of one pixel that the image file states (a TIFF's resolution with
 * its unit: inch and centimetre are given in micrometres, unit "um"), or 0
 * when it states none or its pixels are not square; 0 for a null image. */
TOPOSWEEP_API double ts_image_pixel_size(const ts_image* image);
/* The unit of ts_image_pixel_size ("um", or the unit named in the file); ""
 * when there is none or for a null image. Valid until ts_image_free. */
TOPOSWEEP_API const char* ts_image_unit(const ts_image* image);

/* Writes the two result files exactly as AnalysisWrapper does, in place at
 * the given paths: the contour file first, then the table file. Returns
 * TS_OK when both were written and closed; TS_ERR_CONTOUR_FILE or
 * TS_ERR_TABLE_FILE when one could not be opened, TS_ERR_WRITE when a write
 * or close failed (the table file is not opened after a failed contour
 * file), instead of ending the process; TS_ERR_INVALID_ARGUMENT for a null
 * result. */
TOPOSWEEP_API ts_status ts_result_write_files(const ts_result* result, const char* table_path,
                                              const char* contour_path);

/* Frees a result; null is ignored. */
TOPOSWEEP_API void ts_result_free(ts_result* result);

#ifdef __cplusplus
}
#endif

#endif /* TOPOSWEEP_TOPOSWEEP_H */
