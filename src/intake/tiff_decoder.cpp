// TIFF through libtiff, the chosen page (the first by default). Gray, palette and RGB(A)
// images with 1 to 16 bits are read sample by sample, so that 16-bit values are reduced
// exactly (or kept at full depth for another mapping of levels); float samples are mapped as
// float arrays are (tiff_samples_decoder.cpp); every other kind (YCbCr, CMYK, Lab, separate
// planes, ...) goes through libtiff's own RGBA conversion.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "intake/tiff_access.h"

namespace toposweep {
namespace {

// --- the source, as libtiff's client procedures see it ---

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  // A negative count must be caught before the cast, which would turn it into a huge size_t.
  if (n <= 0) return 0;
  return static_cast<tmsize_t>(static_cast<Source*>(h)->Read(buf, static_cast<size_t>(n)));
}

// The file is opened for reading only, so a write is answered with failure.
tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
  return -1;
}

// The offset is unsigned and is added to the start, the current position or the end. A sum that
// would pass UINT64_MAX gives -1 and leaves the position as it was.
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* src = static_cast<Source*>(h);
  const toff_t base = whence == SEEK_CUR ? src->position() : whence == SEEK_END ? src->size() : 0;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  src->Seek(base + offset);
  return base + offset;
}

// The Source belongs to the caller and outlives the TIFF handle; DecodeTiff may close one handle
// and open another on the same Source.
int CloseProc(thandle_t) {
  return 0;
}
toff_t SizeProc(thandle_t h) {
  return static_cast<Source*>(h)->size();
}

// Strips of a source in memory are decoded straight from its bytes; a file is read.
int MapProc(thandle_t h, void** base, toff_t* size) {
  auto* src = static_cast<Source*>(h);
  // Returning 0 tells libtiff that there is no mapping, and it falls back to ReadProc and
  // SeekProc.
  if (src->memory() == nullptr) return 0;
  *base = const_cast<uint8_t*>(src->memory());
  *size = src->size();
  return 1;
}
// Nothing to release: the mapped bytes are the Source's own.
void UnmapProc(thandle_t, void*, toff_t) {}

// Returning 1 marks the message as handled, so libtiff does not pass it on to its global handlers,
// which print.
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

}  // namespace

TiffHandle OpenQuietly(Source& src, uint64_t limit) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  // tmsize_t is signed, so a limit such as UINT64_MAX is cut to INT64_MAX first; otherwise it
  // would turn negative.
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options, static_cast<tmsize_t>(std::min<uint64_t>(limit, INT64_MAX)));
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("image", "r", &src, ReadProc, WriteProc, SeekProc, CloseProc,
                                SizeProc, MapProc, UnmapProc, options);
  // libtiff has taken over what it needs from the options by now, so they are freed whether or not
  // the open succeeded.
  TIFFOpenOptionsFree(options);
  return TiffHandle(tif);
}

// A few bytes of file may declare strips, tiles and samples that would take gigabytes. No
// buffer is allowed more than the decoded image can need (at most kMaxSamples samples of up
// to 8 bytes per pixel), the file itself or kDecoderMemoryFloor, whichever is largest.
namespace {
constexpr uint16_t kMaxSamples = 16;
}  // namespace

uint64_t ImageBytes(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits) {
  // Rounded up to whole bytes: 1 bit counts as 1 byte, 12 bits as 2, 64 bits as 8. The clamp also
  // covers a declared depth of 0 or of more than 64 bits.
  const uint64_t sample_bytes = std::clamp<uint64_t>((bits + 7u) / 8u, 1, 8);
  uint64_t bytes = 0;
  // Two 32-bit sides cannot overflow 64 bits when multiplied; only the further product with the
  // bytes per pixel can, and that one is checked.
  if (__builtin_mul_overflow(uint64_t{width} * height, samples * sample_bytes, &bytes)) {
    return UINT64_MAX;
  }
  return bytes;
}

// --- reading samples ourselves ---

uint16_t Field16(TIFF* tif, uint32_t tag) {
  // Stays 0 when the tag is absent and has no default. The call is variadic and writes through the
  // pointer by the tag's own type, so only tags with a single 16-bit value may be asked for.
  uint16_t v = 0;
  TIFFGetFieldDefaulted(tif, tag, &v);
  return v;
}

namespace {

// A colour map entry in 8 bits. Some writers store 8-bit values in the 16-bit map.
uint8_t MapEntry(uint16_t v, bool eight_bit) {
  return eight_bit ? static_cast<uint8_t>(v) : Reduce16(v);
}

// `lut` must already hold `entries` values. The three map arrays belong to libtiff and are only
// read here.
bool PaletteLut(TIFF* tif, Band band, size_t entries, std::vector<uint8_t>& lut) {
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
    return false;
  }
  // The choice is made for the map as a whole: a single component of 256 or more makes all entries
  // count as 16-bit. Deciding entry by entry would mix two scales in one palette.
  bool eight_bit = true;
  for (size_t i = 0; i < entries; ++i) eight_bit &= red[i] < 256 && green[i] < 256 && blue[i] < 256;
  for (size_t i = 0; i < entries; ++i) {
    lut[i] = LevelOf(band, MapEntry(red[i], eight_bit), MapEntry(green[i], eight_bit),
                     MapEntry(blue[i], eight_bit));
  }
  return true;
}

// Fills one gray level per possible sample value, so that inversion, scaling and band choice cost
// nothing per pixel later. For 1, 2 and 4 bits 255 / max is exactly 255, 85 and 17: a 4-bit 3
// becomes 51, or (15 - 3) * 17 = 204 when min is white.
void GrayLut(uint16_t bits, bool min_is_white, Band band, std::vector<uint8_t>& lut) {
  const uint32_t max = (1u << bits) - 1;
  for (uint32_t v = 0; v <= max; ++v) {
    const uint32_t level = min_is_white ? max - v : v;
    const uint8_t v8 = bits == 16  ? Reduce16(static_cast<uint16_t>(level))
                       : bits == 8 ? static_cast<uint8_t>(level)
                                   : static_cast<uint8_t>(level * (255 / max));
    lut[v] = LevelOf(band, v8, v8, v8);
  }
}

}  // namespace

// The tests run from general to particular, and a layout that fails one is left to the RGBA
// conversion. A true result does not yet mean success: the caller must look at `status` as well.
bool MakePlan(TIFF* tif, const IntakeOptions& opt, TiffPlan& plan, IntakeStatus& status) {
  const uint16_t bits = Field16(tif, TIFFTAG_BITSPERSAMPLE);
  const uint16_t spp = Field16(tif, TIFFTAG_SAMPLESPERPIXEL);
  uint16_t photometric = 0;
  // The photometric tag has no default, so an image without it is not interpreted here.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  if (Field16(tif, TIFFTAG_SAMPLEFORMAT) != SAMPLEFORMAT_UINT) return false;
  // With one sample per pixel, separate and contiguous planes are the same bytes, so the planar
  // setting counts only above that.
  if (spp > 1 && Field16(tif, TIFFTAG_PLANARCONFIG) != PLANARCONFIG_CONTIG) return false;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
  plan.bits = bits;

  // 16-bit gray goes by the row layout, which can keep its samples at full depth.
  if (spp == 1 && ((gray && bits < 16) || photometric == PHOTOMETRIC_PALETTE)) {
    plan.indexed = true;
    // One entry for each value the bits can express, 16 for 4 bits and 65536 for 16, so no sample
    // read from the file can index past the end.
    plan.lut.resize(size_t{1} << bits);
    if (gray) {
      GrayLut(bits, min_is_white, opt.band, plan.lut);
    } else if (!PaletteLut(tif, opt.band, plan.lut.size(), plan.lut)) {
      // The image is recognised but has no usable colour map, so it is reported as corrupt and not
      // tried again through RGBA.
      status = IntakeStatus::kCorrupt;
    }
    return true;
  }
  // The number of colour samples that come before any extra ones; 0 stands for a photometric kind
  // not read here.
  const int base = gray ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
  // From here on samples are whole bytes or words. Packed samples below 8 bits that are not in a
  // lookup table, such as 4-bit RGB, go to the RGBA conversion.
  if (base == 0 || bits < 8 || spp < base) return false;

  uint16_t extra_count = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  // Only the first extra sample can be alpha, since it directly follows the colours; later ones
  // are stepped over.
  const uint16_t alpha = spp > base && extra_count > 0 && extra_types ? extra_types[0] : 0;
  const bool has_alpha = alpha == EXTRASAMPLE_ASSOCALPHA || alpha == EXTRASAMPLE_UNASSALPHA;
  // Channels are the samples used, step the distance between pixels: RGB with alpha and one more
  // extra sample has 4 channels and a step of 5.
  plan.layout.channels = base + (has_alpha ? 1 : 0);
  plan.layout.step = spp;
  plan.layout.wide = bits == 16;
  plan.layout.premultiplied = alpha == EXTRASAMPLE_ASSOCALPHA;
  plan.layout.band = opt.band;
  // Besides gray with extra samples, plain 16-bit gray also arrives here, so its min-is-white form
  // is inverted this way too.
  plan.invert = min_is_white;
  return true;
}

namespace {

// Returns sample `i` counted from the start of `src`, which must lie on a byte boundary. 16-bit
// samples are read as native words because libtiff has already put them in the machine's byte
// order.
uint32_t SampleAt(const uint8_t* src, size_t i, uint16_t bits) {
  switch (bits) {
    case 16:
      return reinterpret_cast<const uint16_t*>(src)[i];
    case 8:
      return src[i];
    default: {
      const size_t bit = i * bits;
      // Packed samples fill a byte from its high end. For 4 bits and i = 3, bit is 12, so byte 1
      // is shifted by 8 - 4 - 4 = 0 and gives its low half. As 1, 2 and 4 divide 8, a sample never
      // spans two bytes.
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit & 7);
      return (src[bit >> 3] >> shift) & ((1u << bits) - 1);
    }
  }
}

}  // namespace

// Returns `src` itself when nothing is to be inverted, otherwise a pointer into `scratch`, which
// holds good only until that buffer is used again.
const uint8_t* Uninverted(const TiffPlan& plan, const uint8_t* src, size_t n,
                          SampleBuffer& scratch) {
  if (plan.invert) {
    const size_t step = static_cast<size_t>(plan.layout.step);
    if (plan.layout.wide) {
      uint16_t* copy = scratch.words();
      std::memcpy(copy, src, n * step * 2);
      // Only the first sample of each pixel is gray; alpha and other extras keep their values.
      // With a step of 2, the words 1000, 400 become 64535, 400.
      for (size_t i = 0; i < n; ++i) copy[i * step] = static_cast<uint16_t>(65535 - copy[i * step]);
    } else {
      uint8_t* copy = scratch.bytes();
      std::memcpy(copy, src, n * step);
      for (size_t i = 0; i < n; ++i) copy[i * step] = static_cast<uint8_t>(255 - copy[i * step]);
    }
    src = scratch.bytes();
  }
  return src;
}

void ConvertFragment(const TiffPlan& plan, const uint8_t* src, size_t n, uint8_t* gray,
                     SampleBuffer& scratch) {
  // The table already includes inversion and band, so indexed pixels need neither the row layout
  // nor `scratch`.
  if (plan.indexed) {
    for (size_t i = 0; i < n; ++i) gray[i] = plan.lut[SampleAt(src, i, plan.bits)];
    return;
  }
  GrayRow(plan.layout, Uninverted(plan, src, n, scratch), n, gray);
}

namespace {

// Goes row by row. Direct samples are handed to PutRow, which can keep them deep; indexed ones
// become gray through the table and are written straight into the plane.
IntakeStatus ReadStrips(TIFF* tif, const TiffPlan& plan, const IntakeOptions& opt,
                        GrayImage& out) {
  SampleBuffer row, scratch;
  const auto row_bytes = static_cast<size_t>(TIFFScanlineSize(tif));
  // libtiff gives 0 when the row size cannot be worked out, and no row could be read into such a
  // buffer.
  if (row_bytes == 0) return IntakeStatus::kCorrupt;
  // `scratch` is as large as a stored row because an inverted copy carries every sample: 100
  // pixels of two 16-bit samples take 400 bytes.
  if (!row.Allocate(row_bytes) || !scratch.Allocate(row_bytes) ||
      !ReservePlane(out, out.width, out.height)) {
    return IntakeStatus::kTooLarge;
  }
  // Rows are asked for in rising order, as compressed strips can only be decoded forwards.
  for (int32_t y = 0; y < out.height; ++y) {
    if (TIFFReadScanline(tif, row.bytes(), static_cast<uint32_t>(y), 0) < 0) {
      return IntakeStatus::kCorrupt;
    }
    const auto width = static_cast<size_t>(out.width);
    if (!plan.indexed) {
      const IntakeStatus status =
          PutRow(out, opt, plan.layout, Uninverted(plan, row.bytes(), width, scratch));
      if (status != IntakeStatus::kOk) return status;
      continue;
    }
    uint8_t* gray = AppendRow(out);
    if (gray == nullptr) return IntakeStatus::kCorrupt;
    ConvertFragment(plan, row.bytes(), width, gray, scratch);
  }
  return IntakeStatus::kOk;
}

// Tiles are converted one row of tiles at a time into a band, whose rows then join the plane;
// samples kept at full depth go into the band as they are.
IntakeStatus ReadTiles(TIFF* tif, const TiffPlan& plan, uint64_t limit, const IntakeOptions& opt,
                       GrayImage& out) {
  uint32_t tile_width = 0, tile_height = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
  const auto tile_bytes = static_cast<size_t>(TIFFTileSize(tif));
  const auto tile_row_bytes = static_cast<size_t>(TIFFTileRowSize(tif));
  const auto width = static_cast<size_t>(out.width), height = static_cast<size_t>(out.height);
  // The band is never taller than the image, so a file of 10 rows that declares tiles of 4096 gets
  // a band of 10.
  const size_t band_rows = std::min<size_t>(tile_height, height);
  const bool keep = !plan.indexed && KeepsDeep(opt, plan.layout);
  // Rows that are not kept deep are turned into gray without PutRow, so the levels used for 16-bit
  // samples are recorded here.
  if (!plan.indexed && plan.layout.wide) out.levels = {LevelMode::kHighByte, 16, 0, 65535, 0};
  // Bytes per pixel in the band: one gray level, or all stored samples when kept deep, which makes
  // 4 for 16-bit gray with alpha.
  const size_t pixel_bytes = keep ? 2 * static_cast<size_t>(plan.layout.step) : 1;
  size_t rows_bytes = 0, band_bytes = 0;
  // A zero tile size would keep the loops below from ever advancing. The last test makes sure that
  // tile_height rows really fit in one decoded tile, since rows are found by multiplying with
  // tile_row_bytes.
  if (tile_width == 0 || tile_height == 0 || tile_bytes == 0 ||
      !SizeProduct(tile_row_bytes, tile_height, 1, rows_bytes) || rows_bytes > tile_bytes) {
    return IntakeStatus::kCorrupt;
  }
  // Checked before any buffer is made, so that a tiny file declaring a giant tile costs no memory.
  if (tile_bytes > limit) return IntakeStatus::kTooLarge;
  SampleBuffer tile, scratch, band;
  if (!SizeProduct(band_rows, width, pixel_bytes, band_bytes) || !tile.Allocate(tile_bytes) ||
      !scratch.Allocate(tile_row_bytes) || !band.Allocate(band_bytes) ||
      !ReservePlane(out, out.width, out.height)) {
    return IntakeStatus::kTooLarge;
  }
  for (size_t y = 0; y < height; y += tile_height) {
    const size_t rows = std::min<size_t>(tile_height, height - y);
    for (size_t x = 0; x < width; x += tile_width) {
      // libtiff finds the tile from any pixel inside it, so x and y are image positions and not
      // tile numbers.
      if (TIFFReadTile(tif, tile.bytes(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0,
                       0) < 0) {
        return IntakeStatus::kCorrupt;
      }
      // Tiles at the right and bottom edges are stored in full, padding included. In an image 1000
      // wide with tiles of 256, the tile at x = 768 gives only 232 columns.
      const size_t columns = std::min<size_t>(tile_width, width - x);
      for (size_t r = 0; r < rows; ++r) {
        const uint8_t* src = tile.bytes() + r * tile_row_bytes;
        // The band is laid out like the image: row 2 of the tile at x = 256 in a gray image 1000
        // wide starts at byte 2256.
        uint8_t* dst = band.bytes() + (r * width + x) * pixel_bytes;
        if (keep) {
          std::memcpy(dst, Uninverted(plan, src, columns, scratch), columns * pixel_bytes);
        } else {
          ConvertFragment(plan, src, columns, dst, scratch);
        }
      }
    }
    // The rows can join the plane only now, as each is complete only after the last tile across
    // has been converted.
    for (size_t r = 0; r < rows; ++r) {
      if (keep) {
        const IntakeStatus status =
            PutRow(out, opt, plan.layout, band.bytes() + r * width * pixel_bytes);
        if (status != IntakeStatus::kOk) return status;
        continue;
      }
      uint8_t* gray = AppendRow(out);
      if (gray == nullptr) return IntakeStatus::kCorrupt;
      std::memcpy(gray, band.bytes() + r * width, width);
    }
  }
  return IntakeStatus::kOk;
}

// --- everything else, through libtiff's RGBA conversion ---

IntakeStatus ReadRgba(TIFF* tif, Band band, GrayImage& out) {
  // libtiff writes its messages into this buffer and expects room for 1024 bytes.
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return IntakeStatus::kUnsupported;
  TIFFRGBAImage img;
  // The 1 makes libtiff stop at the first read error and not carry on with damaged data. From here
  // on each way out has to pass TIFFRGBAImageEnd.
  if (!TIFFRGBAImageBegin(&img, tif, 1, message)) return IntakeStatus::kCorrupt;
  // Left alone, libtiff would arrange the raster from the bottom row up.
  img.req_orientation = img.orientation;  // rows as stored, like the other images
  const auto width = static_cast<size_t>(out.width), height = static_cast<size_t>(out.height);
  size_t bytes = 0;
  std::unique_ptr<uint32_t[]> raster;
  // If the size overflows, no allocation is tried and `raster` stays null, which the test below
  // treats like memory running out.
  if (SizeProduct(width, height, sizeof(uint32_t), bytes)) {
    raster.reset(new (std::nothrow) uint32_t[width * height]);
  }
  SampleBuffer rgb;
  if (!raster || !rgb.Allocate(width * 3) || !ReservePlane(out, out.width, out.height)) {
    TIFFRGBAImageEnd(&img);
    return IntakeStatus::kTooLarge;
  }
  const int ok = TIFFRGBAImageGet(&img, raster.get(), out.width, out.height);
  TIFFRGBAImageEnd(&img);
  if (!ok) return IntakeStatus::kCorrupt;
  // The conversion leaves colours multiplied by alpha: over black they stay as they are.
  RowLayout layout;
  layout.band = band;
  for (size_t y = 0; y < height; ++y) {
    const uint32_t* src = raster.get() + y * width;
    uint8_t* dst = rgb.bytes();
    for (size_t x = 0; x < width; ++x, dst += 3) {
      // libtiff packs red in the lowest byte, the reverse of OpenSlide's words: 0xFF302010 gives
      // 16, 32, 48.
      dst[0] = static_cast<uint8_t>(TIFFGetR(src[x]));
      dst[1] = static_cast<uint8_t>(TIFFGetG(src[x]));
      dst[2] = static_cast<uint8_t>(TIFFGetB(src[x]));
    }
    uint8_t* gray = AppendRow(out);
    if (gray == nullptr) return IntakeStatus::kCorrupt;
    GrayRow(layout, rgb.bytes(), width, gray);
  }
  return IntakeStatus::kOk;
}

}  // namespace

// Opens the file with a tight memory limit to learn the image's size, opens it again if the pixels
// may need more, and then picks one reader by sample kind and layout.
IntakeStatus DecodeTiff(Source& src, const IntakeOptions& opt, GrayImage& out) {
  const uint64_t directory_limit = std::max<uint64_t>(kDecoderMemoryFloor, src.size());
  TiffHandle tif = OpenQuietly(src, directory_limit);
  if (!tif) return IntakeStatus::kCorrupt;
  const IntakeStatus page_status = SelectPage(tif.get(), opt.page, out);
  if (page_status != IntakeStatus::kOk) return page_status;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  const IntakeStatus size_status = CheckSize(width, height, opt);
  if (size_status != IntakeStatus::kOk) return size_status;
  const uint16_t samples = Field16(tif.get(), TIFFTAG_SAMPLESPERPIXEL);
  // Refusing large sample counts first also bounds the limit computed next, which grows with the
  // count.
  if (samples > kMaxSamples) return IntakeStatus::kUnsupported;
  // The directory is read within the file's own size; the pixels get what they can need.
  const uint64_t limit = std::max(
      directory_limit, ImageBytes(width, height, samples, Field16(tif.get(), TIFFTAG_BITSPERSAMPLE)));
  // The limit is fixed when a handle is opened, so raising it takes a new one. An image of 20000 x
  // 20000 with three 16-bit samples may need 2400000000 bytes, far more than a well compressed
  // file holds.
  if (limit > directory_limit) {
    // The old handle is closed first because both would share the Source and its position, which
    // then goes back to the start for the header.
    tif.reset();
    src.Seek(0);
    tif = OpenQuietly(src, limit);
    // A new handle stands at the first directory, so the page has to be chosen again.
    if (!tif || SelectPage(tif.get(), opt.page, out) != IntakeStatus::kOk) {
      return IntakeStatus::kCorrupt;
    }
  }
  // The readers below take the size from `out`, so it must be set before any of them runs.
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  // Floats are tested before the plan is made: MakePlan accepts unsigned samples only and would
  // send them to the RGBA conversion.
  if (HoldsFloats(tif.get())) return ReadFloatTiff(tif.get(), limit, opt, out);

  TiffPlan plan;
  IntakeStatus status = IntakeStatus::kOk;
  if (!MakePlan(tif.get(), opt, plan, status)) return ReadRgba(tif.get(), opt.band, out);
  if (status != IntakeStatus::kOk) return status;
  return TIFFIsTiled(tif.get()) ? ReadTiles(tif.get(), plan, limit, opt, out)
                                : ReadStrips(tif.get(), plan, opt, out);
}

}  // namespace toposweep
