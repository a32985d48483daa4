// PNG through libpng, read from the source as it decodes: every bit depth and colour type,
// palettes with transparency, Adam7.
#include <png.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "intake/decoder.h"

namespace toposweep {
namespace {

// Everything the decoding frame touches lives here, outside the frame that calls setjmp.
struct PngJob {
  Source* src = nullptr;
  const IntakeOptions* opt = nullptr;
  GrayImage* out = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool out_of_memory = false;
  SampleBuffer pixels;                // one row, or the whole image when interlaced
  std::unique_ptr<png_bytep[]> rows;  // row pointers into pixels when interlaced
};

void ReadBytes(png_structp png, png_bytep dst, size_t n) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->src->Read(dst, n) != n) png_error(png, "truncated");
}

void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

png_voidp Allocate(png_structp png, png_alloc_size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr) static_cast<PngJob*>(png_get_mem_ptr(png))->out_of_memory = true;
  return p;
}
void Release(png_structp, png_voidp p) {
  std::free(p);
}

// Reads rows one at a time into one row buffer.
IntakeStatus ReadSequential(PngJob& job, const RowLayout& layout, size_t row_bytes) {
  GrayImage& out = *job.out;
  if (!job.pixels.Allocate(row_bytes) || !ReservePlane(out, out.width, out.height)) {
    return IntakeStatus::kTooLarge;
  }
  for (int32_t y = 0; y < out.height; ++y) {
    png_read_row(job.png, job.pixels.bytes(), nullptr);
    const IntakeStatus status = PutRow(out, *job.opt, layout, job.pixels.bytes());
    if (status != IntakeStatus::kOk) return status;
  }
  return IntakeStatus::kOk;
}

// Adam7 needs the whole image before any row is complete.
IntakeStatus ReadInterlaced(PngJob& job, const RowLayout& layout, size_t row_bytes) {
  GrayImage& out = *job.out;
  const auto height = static_cast<size_t>(out.height);
  size_t total = 0;
  if (!SizeProduct(row_bytes, height, 1, total) || !job.pixels.Allocate(total)) {
    return IntakeStatus::kTooLarge;
  }
  job.rows.reset(new (std::nothrow) png_bytep[height]);
  if (!job.rows || !ReservePlane(out, out.width, out.height)) return IntakeStatus::kTooLarge;
  for (size_t y = 0; y < height; ++y) job.rows[y] = job.pixels.bytes() + y * row_bytes;
  png_read_image(job.png, job.rows.get());
  for (size_t y = 0; y < height; ++y) {
    const IntakeStatus status = PutRow(out, *job.opt, layout, job.rows[y]);
    if (status != IntakeStatus::kOk) return status;
  }
  return IntakeStatus::kOk;
}

// The frame that catches libpng's errors. It holds no object with a destructor.
IntakeStatus RunPng(PngJob& job) {
  if (setjmp(png_jmpbuf(job.png))) {
    return job.out_of_memory ? IntakeStatus::kTooLarge : IntakeStatus::kCorrupt;
  }
  png_structp png = job.png;
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // the size check is ours
  png_set_read_fn(png, &job, ReadBytes);
  png_read_info(png, job.info);
  const png_uint_32 width = png_get_image_width(png, job.info);
  const png_uint_32 height = png_get_image_height(png, job.info);
  const IntakeStatus size_status = CheckSize(width, height, *job.opt);
  if (size_status != IntakeStatus::kOk) return size_status;
  job.out->width = static_cast<int32_t>(width);
  job.out->height = static_cast<int32_t>(height);

  png_set_expand(png);  // palette to RGB, gray below 8 bits to 8, transparency to alpha
  if constexpr (std::endian::native == std::endian::little) {
    if (png_get_bit_depth(png, job.info) == 16) png_set_swap(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, job.info);

  RowLayout layout;
  layout.channels = png_get_channels(png, job.info);
  layout.step = layout.channels;
  layout.wide = png_get_bit_depth(png, job.info) == 16;
  const size_t row_bytes = png_get_rowbytes(png, job.info);
  return passes > 1 ? ReadInterlaced(job, layout, row_bytes)
                    : ReadSequential(job, layout, row_bytes);
}

}  // namespace

IntakeStatus DecodePng(Source& src, const IntakeOptions& opt, GrayImage& out) {
  PngJob job;
  job.src = &src;
  job.opt = &opt;
  job.out = &out;
  job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning, &job,
                                     Allocate, Release);
  if (job.png == nullptr) return IntakeStatus::kTooLarge;
  job.info = png_create_info_struct(job.png);
  IntakeStatus status = IntakeStatus::kTooLarge;
  if (job.info != nullptr) status = RunPng(job);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  return status;
}

}  // namespace toposweep
