// JPEG through libjpeg: gray, RGB (YCbCr), CMYK and YCCK, baseline and progressive.
#include <csetjmp>
#include <cstdio>

#include "intake/decoder.h"

// jpeglib.h needs FILE and size_t declared first, jerror.h needs jpeglib.h's configuration.
#include <jpeglib.h>
// clang-format off
#include <jerror.h>
// clang-format on

namespace toposweep {
namespace {

struct JpegErrors {
  jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
  jmp_buf jump;
  IntakeStatus status = IntakeStatus::kCorrupt;
};

// Everything the decoding frame touches lives here, outside the frame that calls setjmp.
struct JpegJob {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  const IntakeOptions* opt = nullptr;
  GrayImage* out = nullptr;
  SampleBuffer samples;  // one decoded row
  SampleBuffer rgb;      // one CMYK row turned into RGB
};

IntakeStatus StatusOfError(int code) {
  switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      return IntakeStatus::kTooLarge;
    case JERR_BAD_PRECISION:
    case JERR_NOT_COMPILED:
    case JERR_CONVERSION_NOTIMPL:
      return IntakeStatus::kUnsupported;
    default:
      return IntakeStatus::kCorrupt;
  }
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  errors->status = StatusOfError(cinfo->err->msg_code);
  longjmp(errors->jump, 1);
}

// Warnings about damaged entropy data or a cut-off file make the image corrupt; the others
// (unknown JFIF revision, stray bytes between markers, ...) are ignored, like every message.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC: {
      auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
      errors->status = IntakeStatus::kCorrupt;
      longjmp(errors->jump, 1);
    }
    default:
      return;
  }
}

void OnOutput(j_common_ptr) {}

inline uint8_t Product(unsigned a, unsigned b) {
  return static_cast<uint8_t>((a * b + 127) / 255);
}

// CMYK to RGB. Files with an Adobe marker store the inks inverted (0 = full ink).
void CmykToRgb(const uint8_t* cmyk, size_t width, bool inverted, uint8_t* rgb) {
  for (size_t i = 0; i < width; ++i, cmyk += 4, rgb += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    rgb[0] = Product(c, k), rgb[1] = Product(m, k), rgb[2] = Product(y, k);
  }
}

// The frame that catches libjpeg's errors. It holds no object with a destructor.
IntakeStatus RunJpeg(JpegJob& job, const uint8_t* data, size_t size) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  if (setjmp(job.errors.jump)) return job.errors.status;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  const IntakeStatus size_status = CheckSize(cinfo.image_width, cinfo.image_height, *job.opt);
  if (size_status != IntakeStatus::kOk) return size_status;

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  RowLayout layout;
  layout.channels = layout.step = cinfo.num_components == 1 ? 1 : 3;
  layout.band = job.opt->band;
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);

  GrayImage& out = *job.out;
  const size_t width = cinfo.output_width;
  if (!ReservePlane(out, static_cast<int32_t>(cinfo.output_width),
                    static_cast<int32_t>(cinfo.output_height)) ||
      !job.samples.Allocate(width * static_cast<size_t>(cinfo.output_components)) ||
      (cmyk && !job.rgb.Allocate(width * 3))) {
    return IntakeStatus::kTooLarge;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = job.samples.bytes();
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return IntakeStatus::kCorrupt;
    const uint8_t* pixels = job.samples.bytes();
    if (cmyk) {
      CmykToRgb(pixels, width, cinfo.saw_Adobe_marker, job.rgb.bytes());
      pixels = job.rgb.bytes();
    }
    uint8_t* gray = AppendRow(out);
    if (gray == nullptr) return IntakeStatus::kCorrupt;
    GrayRow(layout, pixels, width, gray);
  }
  return IntakeStatus::kOk;
}

}  // namespace

IntakeStatus DecodeJpeg(const uint8_t* data, size_t size, const IntakeOptions& opt,
                        GrayImage& out) {
  JpegJob job;
  job.opt = &opt;
  job.out = &out;
  job.cinfo.err = jpeg_std_error(&job.errors.manager);
  job.errors.manager.error_exit = OnError;
  job.errors.manager.emit_message = OnMessage;
  job.errors.manager.output_message = OnOutput;
  const IntakeStatus status = RunJpeg(job, data, size);
  jpeg_destroy_decompress(&job.cinfo);
  return status;
}

}  // namespace toposweep
