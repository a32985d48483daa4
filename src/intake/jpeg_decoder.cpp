// JPEG through libjpeg, read from the source as it decodes: gray, RGB (YCbCr), CMYK and YCCK,
// baseline and progressive.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <memory>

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

// The source read in pieces, memory in place and files through a buffer, up to a limit; at its
// end or the limit, like libjpeg's memory source, a warning (which makes the image corrupt)
// and an end-of-image marker.
struct FileInput {
  jpeg_source_mgr manager;  // first member: libjpeg hands back a pointer to it
  Source* src = nullptr;
  uint64_t limit = UINT64_MAX;  // source position beyond which nothing is fed
  JOCTET buffer[16384];
  JOCTET end[2] = {0xFF, JPEG_EOI};
};

void InitInput(j_decompress_ptr) {}
void TermInput(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
  auto* input = reinterpret_cast<FileInput*>(cinfo->src);
  Source& src = *input->src;
  const uint64_t at = src.position();
  const uint64_t room = input->limit > at ? input->limit - at : 0;
  size_t n = 0;
  if (src.memory() != nullptr) {
    n = static_cast<size_t>(std::min<uint64_t>({room, src.size() - at, uint64_t{1} << 20}));
    input->manager.next_input_byte = src.memory() + at;
    src.Seek(at + n);
  } else {
    n = src.Read(input->buffer, static_cast<size_t>(std::min<uint64_t>(room, sizeof input->buffer)));
    input->manager.next_input_byte = input->buffer;
  }
  if (n == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    input->manager.next_input_byte = input->end;
    n = 2;
  }
  input->manager.bytes_in_buffer = n;
  return TRUE;
}

// Bytes that are no marker which may stand between the markers before the first scan (libjpeg
// skips any number of them): past this, no valid file is being read.
constexpr uint64_t kMaxExtraneous = uint64_t{1} << 20;
// Marker codes: start of image, start of scan, and the temporary one.
constexpr int kSoi = 0xD8, kSos = 0xDA, kTem = 0x01;

// True when the markers from the start of the image to its first scan (or its end) can be
// followed, as libjpeg's marker reader follows them, with no more than kMaxExtraneous
// extraneous bytes; reads only the markers and their lengths, and moves back to the start.
bool MarkersReachScan(Source& src) {
  const uint64_t start = src.position();
  auto next = [&src]() -> int {
    uint8_t b;
    return src.Read(&b, 1) == 1 ? b : -1;
  };
  bool reached = true;
  uint64_t extraneous = 0;
  if (next() == 0xFF && next() == kSoi) {
    for (;;) {
      int c = next();
      while (c >= 0 && c != 0xFF && extraneous <= kMaxExtraneous) ++extraneous, c = next();
      while (c == 0xFF) c = next();
      if (extraneous > kMaxExtraneous) {
        reached = false;
        break;
      }
      if (c < 0 || c == JPEG_EOI || c == kSos) break;
      if (c == 0) {
        extraneous += 2;  // a stuffed byte: no marker
        continue;
      }
      if (c == kTem || c == kSoi || (c >= JPEG_RST0 && c <= JPEG_RST0 + 7)) continue;
      const int high = next(), low = next();
      if (low < 0 || (high << 8 | low) < 2) break;  // libjpeg reports it
      src.Seek(src.position() + static_cast<uint64_t>((high << 8 | low) - 2));
    }
  }
  src.Seek(start);
  return reached;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr& m = *cinfo->src;
  if (count <= 0) return;
  while (static_cast<size_t>(count) > m.bytes_in_buffer) {
    count -= static_cast<long>(m.bytes_in_buffer);
    FillInput(cinfo);
  }
  m.next_input_byte += count;
  m.bytes_in_buffer -= static_cast<size_t>(count);
}

// Everything the decoding frame touches lives here, outside the frame that calls setjmp.
struct JpegJob {
  FileInput input;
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
    case JERR_NO_BACKING_STORE:  // more than max_memory_to_use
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
IntakeStatus RunJpeg(JpegJob& job, Source& src) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  if (setjmp(job.errors.jump)) return job.errors.status;
  jpeg_create_decompress(&cinfo);
  if (!MarkersReachScan(src)) return IntakeStatus::kCorrupt;
  job.input.src = &src;
  jpeg_source_mgr& m = job.input.manager;
  m.init_source = InitInput;
  m.fill_input_buffer = FillInput;
  m.skip_input_data = SkipInput;
  m.resync_to_restart = jpeg_resync_to_restart;
  m.term_source = TermInput;
  m.bytes_in_buffer = 0;
  m.next_input_byte = nullptr;
  cinfo.src = &m;
  jpeg_read_header(&cinfo, TRUE);
  const IntakeStatus size_status = CheckSize(cinfo.image_width, cinfo.image_height, *job.opt);
  if (size_status != IntakeStatus::kOk) return size_status;
  // Gray, RGB (YCbCr) and CMYK (YCCK) only; other counts have no conversion to RGB.
  const int components = cinfo.num_components;
  if (components != 1 && components != 3 && components != 4) return IntakeStatus::kUnsupported;
  // Progressive and multi-scan files keep every coefficient (2 bytes a sample, on a grid
  // padded to whole 32-pixel blocks at most) until the last scan; nothing more is allowed.
  const uint64_t padded = (uint64_t{cinfo.image_width} + 32) * (uint64_t{cinfo.image_height} + 32);
  // Nor is more read than the scans can hold: every bit of every coefficient coded once, with
  // its codes, byte stuffing and the tables between scans, within 256 bytes a sample and
  // 64 MiB. Past that, what libjpeg would skip looking for a marker is junk.
  job.input.limit = src.position() + (uint64_t{64} << 20) + padded * 256 * components;
  cinfo.mem->max_memory_to_use =
      static_cast<long>(std::min<uint64_t>(kDecoderMemoryFloor + padded * 2 * components, LONG_MAX));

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
    KeepStoredRow(out, *job.opt, layout, pixels);
  }
  return IntakeStatus::kOk;
}

}  // namespace

IntakeStatus DecodeJpeg(Source& src, const IntakeOptions& opt, GrayImage& out) {
  auto job_storage = std::make_unique<JpegJob>();
  JpegJob& job = *job_storage;
  job.opt = &opt;
  job.out = &out;
  job.cinfo.err = jpeg_std_error(&job.errors.manager);
  job.errors.manager.error_exit = OnError;
  job.errors.manager.emit_message = OnMessage;
  job.errors.manager.output_message = OnOutput;
  const IntakeStatus status = RunJpeg(job, src);
  jpeg_destroy_decompress(&job.cinfo);
  return status;
}

}  // namespace toposweep
