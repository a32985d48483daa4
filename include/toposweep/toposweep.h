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
 * chooses another mapping, see ts_levels); the image keeps its own size. The gray value is R(red) + G(green) + B(blue), with R(i), G(i), B(i)
 * the products i * 0.299, i * 0.587 and i * 0.114 each rounded to the nearest
 * integer, halves to even: pure red gives 76, green 150, blue 29, and a gray
 * pixel does not always keep its value (4 gives 3, 6 gives 7).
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
   * reported (a ts_outline_at value; the selection itself does not change).
   * Another value is TS_ERR_INVALID_ARGUMENT. */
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
} ts_params;

/* Stages of an analysis (ts_params.progress). */
typedef enum ts_stage {
  TS_STAGE_SWEEP = 1,    /* the threshold rising through the levels */
  TS_STAGE_SELECT = 2,   /* the objects picked from the lineages */
  TS_STAGE_CONTOURS = 3  /* the objects measured and outlined */
} ts_stage;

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
  TS_OUTLINE_END = 2    /* at its largest extent, just before it ends */
} ts_outline_at;

/* Fills params with the defaults: every filter 0, channel 0, verbosity 0, no
 * trace sink, no pauses, outline_at TS_OUTLINE_START, outermost 0, one thread
 * (so that callers running analyses side by side get no more threads than
 * they start), TS_LEVELS_HIGH_BYTE, TS_BAND_GRAY, page 0, hdu -1, no slide.
 * A null params is ignored. */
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
/* The same with params' max_pixels, levels and band (null: the defaults, as
 * ts_image_load). Returns TS_OK with *image set, or another status with
 * *image null: TS_ERR_INVALID_ARGUMENT for an unknown mapping or band, or a
 * range whose bounds are not finite with levels_low < levels_high. */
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
 * samples with no padding, made into levels by params' levels and band (null:
 * the defaults). channels 1 (gray), 2 (gray, alpha), 3 (RGB) or 4 (RGBA),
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
 * plane that takes 12 bytes per pixel and a fraction of the analysis time. */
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
 * of its work tables and node pools between them, so that a run of images
 * neither returns pages to the system nor has them zeroed anew. It holds on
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
