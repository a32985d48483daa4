/*
 * Makes the image data that intake tests decode: synthetic pixels, files encoded in several
 * formats, and the gray plane expected back. Noise or Smooth fills a Pixels record, a writer hands
 * it to the format's library (BMP is assembled by hand), and Expected derives the values to
 * compare with from the same record. Samples sit interleaved in 16-bit slots whatever their depth,
 * and PackRow turns them into the byte rows that the PNG, TIFF and JPEG writers pass on. The
 * library writers must make their calls in the order the library asks for, settings before pixel
 * rows, and they return false when a step reports failure.
 */
#include "intake/fixtures.h"

#include <gif_lib.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace toposweep::testing {
namespace {

// The largest sample value of a depth: 1 bit gives 1, 8 bits 255, 16 bits 65535.
int MaxOf(int bits) {
  return (1 << bits) - 1;
}
// Gray with alpha has two channels and RGBA four; the alpha is then the last sample of each pixel.
// WriteJpeg does not ask this, since its four channels are CMYK.
bool HasAlpha(int channels) {
  return channels == 2 || channels == 4;
}

// Packs samples [x0, x0 + n) of row y, `bits` each, most significant bits first, rows padded
// to whole bytes; 16-bit samples in the byte order asked for.
void PackRow(const Pixels& p, int y, int x0, int n, bool big_endian, uint8_t* out) {
  const size_t count = size_t(n) * p.channels;
  // x0 and n count pixels, not samples, so both are scaled by the channel count.
  const uint16_t* s = &p.samples[(size_t(y) * p.width + x0) * p.channels];
  if (p.bits == 16) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t hi = s[i] >> 8, lo = s[i] & 0xFF;
      out[2 * i] = big_endian ? hi : lo;
      out[2 * i + 1] = big_endian ? lo : hi;
    }
  } else if (p.bits == 8) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(s[i]);
  } else {
    // The loop below only ORs bits in, so bytes left in a reused row buffer would show through
    // without this clearing.
    std::fill(out, out + (count * p.bits + 7) / 8, 0);
    for (size_t i = 0; i < count; ++i) {
      const size_t bit = i * p.bits;
      // With 2-bit samples, sample 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4.
      // Depths of 1, 2 and 4 never straddle a byte, and a sample above MaxOf would spill into its
      // neighbour.
      out[bit / 8] |= static_cast<uint8_t>(s[i] << (8 - p.bits - bit % 8));
    }
  }
}

// Bytes of n packed pixels, rounded up: 10 pixels of one 1-bit channel take (10 + 7) / 8 = 2.
size_t RowBytes(const Pixels& p, int n) {
  return (size_t(n) * p.channels * p.bits + 7) / 8;
}

// Scales a sample of any depth to 0..255, rounding to nearest: 7 of 4 bits becomes 7 * 255 / 15 =
// 119, and 32768 of 16 bits becomes 128.
uint8_t Reduce(int v, int bits) {
  return static_cast<uint8_t>(std::lround(v * 255.0 / MaxOf(bits)));
}
// Blends a colour over black, both values in 0..255: 200 at alpha 128 gives 100.
uint8_t Over(int c, int a) {
  return static_cast<uint8_t>(std::lround(c * a / 255.0));
}

}  // namespace

// The seed fixes the result, so equal arguments give equal images. Adding or removing a draw from
// the generator changes every sample after it.
Pixels Noise(int width, int height, int channels, int bits, uint32_t seed) {
  Pixels p{width, height, channels, bits, {}};
  std::mt19937 gen(seed);
  const uint32_t max = MaxOf(bits);
  p.samples.resize(size_t(width) * height * channels);
  for (size_t i = 0; i < p.samples.size(); ++i) {
    const bool alpha = HasAlpha(channels) && i % channels == size_t(channels - 1);
    const uint32_t pick = gen() % 4;
    // A pick of 0 gives alpha 0 and a pick of 1 gives full alpha, so about half the alpha values
    // are extremes that a plain random draw would seldom hit at high depths. Colour samples ignore
    // the pick, though it is still drawn for them.
    p.samples[i] = static_cast<uint16_t>(!alpha || pick > 1 ? gen() % (max + 1) : pick * max);
  }
  return p;
}

Pixels Smooth(int width, int height, int channels) {
  Pixels p{width, height, channels, 8, {}};
  p.samples.resize(size_t(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - width / 2.0, dy = y - height / 2.0;
      // The disc is centred, with a radius of sqrt(width * height / 10), about 32 pixels in a 100
      // x 100 image. Its rim gives the otherwise gentle picture a sharp edge.
      const bool disc = dx * dx + dy * dy < width * height / 10.0;
      for (int c = 0; c < channels; ++c) {
        // The wave stays within 38..218, and 255 - v / 4 within about 200..246, so neither needs
        // clamping before the cast. Adding c shifts the phase, which keeps the channels different.
        const double v = 128 + 90 * std::sin(0.05 * x + c) * std::cos(0.04 * y - c);
        p.at(x, y, c) = static_cast<uint16_t>(disc ? 255 - v / 4 : v);
      }
    }
  }
  return p;
}

// Each weighted term is rounded before the sum, so the result can differ from rounding once: gray
// 4 gives 1 + 2 + 0 = 3, while 255 gives 76 + 150 + 29 = 255.
uint8_t ReferenceGray(int r, int g, int b) {
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<uint8_t>(std::nearbyint(r * 0.299) + std::nearbyint(g * 0.587) +
                              std::nearbyint(b * 0.114));
}

// Works in a fixed order: reduce each sample to 8 bits, blend over black, then convert to gray.
// Each step rounds, so another order could be off by one. Four channels are read as RGBA, not
// CMYK.
std::vector<uint8_t> Expected(const Pixels& p, bool premultiplied) {
  std::vector<uint8_t> gray;
  gray.reserve(size_t(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const int colours = p.channels >= 3 ? 3 : 1;
      const int alpha = HasAlpha(p.channels) ? Reduce(p.at(x, y, p.channels - 1), p.bits) : 255;
      int c[3];
      for (int k = 0; k < 3; ++k) {
        // Gray images feed their single colour sample to all three inputs, so they pass through
        // the same rounding as RGB.
        const int v = Reduce(p.at(x, y, colours == 3 ? k : 0), p.bits);
        // Premultiplied samples already contain the blend with black; multiplying again would
        // darken them twice.
        c[k] = premultiplied ? v : Over(v, alpha);
      }
      gray.push_back(ReferenceGray(c[0], c[1], c[2]));
    }
  }
  return gray;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "intake_test_XXXXXX").string();
  // mkdtemp creates the directory and overwrites the X's in place with its unique name, hence the
  // mutable string that is kept as dir_ afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload taking an error code reports file system errors there instead of throwing, which
  // matters inside a destructor.
  std::filesystem::remove_all(dir_, ec);
}

// A path that cannot be opened yields an empty vector, not an exception.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the bytes are flushed
  // before a caller reopens the path. Existing content is replaced.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// --- PNG ---

namespace {

// Everything RunPngWrite needs, as plain values and borrowed pointers. The buffers behind them
// belong to the callers and must outlive the write.
struct PngWrite {
  int width, height, bits, color_type;
  bool interlaced;
  // Left null by the callers; WritePngRows points it at its own row table.
  png_bytep* rows;
  const png_color* palette = nullptr;
  int palette_size = 0;
  const uint8_t* alphas = nullptr;
  int alpha_count = 0;
};

// The frame with setjmp holds only plain data.
bool RunPngWrite(FILE* f, const PngWrite& w) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports a fatal error by jumping back here with a nonzero
  // value. The jump runs no destructors, which is why the vectors live in WritePngRows, one frame
  // up.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w.width, w.height, w.bits, w.color_type,
               w.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette and transparency must be set before png_write_info, which writes the chunks that
  // precede the pixel data.
  if (w.palette) png_set_PLTE(png, info, w.palette, w.palette_size);
  if (w.alpha_count > 0) png_set_tRNS(png, info, w.alphas, w.alpha_count, nullptr);
  png_write_info(png, info);
  // Takes the whole image at once and makes the seven Adam7 passes itself when the header asks for
  // interlacing.
  png_write_image(png, w.rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePngRows(const std::string& path, PngWrite w, std::vector<uint8_t>& bytes,
                  size_t row_bytes) {
  std::vector<png_bytep> rows(w.height);
  for (int y = 0; y < w.height; ++y) rows[y] = bytes.data() + y * row_bytes;
  w.rows = rows.data();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = RunPngWrite(f, w);
  // fclose comes first so that the file is closed even after a failed write, and a failure to
  // flush the last bytes also counts.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool WritePng(const std::string& path, const Pixels& p, PngOptions o) {
  // Indexed by channels - 1, so p must have one to four channels.
  static constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                   PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  const size_t row_bytes = RowBytes(p, p.width);
  std::vector<uint8_t> bytes(row_bytes * p.height);
  // PNG stores 16-bit samples high byte first, hence the big-endian packing.
  for (int y = 0; y < p.height; ++y) PackRow(p, y, 0, p.width, true, &bytes[y * row_bytes]);
  PngWrite w{p.width, p.height, p.bits, kTypes[p.channels - 1], o.interlaced, nullptr};
  return WritePngRows(path, w, bytes, row_bytes);
}

// Takes one index per pixel, unpacked, and the palette as RGB triples. The alphas belong to the
// first palette entries and may be fewer than these; entries beyond them are opaque. An empty list
// writes no transparency chunk.
bool WritePalettePng(const std::string& path, int width, int height, int bits,
                     const std::vector<uint8_t>& indices, const std::vector<uint8_t>& palette,
                     const std::vector<uint8_t>& alphas) {
  Pixels p{width, height, 1, bits, {indices.begin(), indices.end()}};
  const size_t row_bytes = RowBytes(p, width);
  std::vector<uint8_t> bytes(row_bytes * height);
  for (int y = 0; y < height; ++y) PackRow(p, y, 0, width, true, &bytes[y * row_bytes]);
  std::vector<png_color> colors(palette.size() / 3);
  for (size_t i = 0; i < colors.size(); ++i) {
    colors[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  }
  PngWrite w{width, height, bits, PNG_COLOR_TYPE_PALETTE, false, nullptr};
  w.palette = colors.data();
  w.palette_size = int(colors.size());
  w.alphas = alphas.data();
  w.alpha_count = int(alphas.size());
  return WritePngRows(path, w, bytes, row_bytes);
}

// --- TIFF ---

namespace {

// Lets unique_ptr close the file on each return path. Closing also writes out a directory still
// pending, which WriteTiff and WritePaletteTiff rely on.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// Writes the pixels as tiles, separate planes or interleaved strips. The caller must have set the
// size, depth, channel and compression tags already, because libtiff derives its tile and strip
// sizes from them.
bool WriteTiffData(TIFF* t, const Pixels& p, const TiffOptions& o) {
  if (o.tile > 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, o.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, o.tile);
    std::vector<uint8_t> tile(TIFFTileSize(t));
    const size_t tile_row = TIFFTileRowSize(t);
    for (int y = 0; y < p.height; y += o.tile) {
      for (int x = 0; x < p.width; x += o.tile) {
        // Tiles at the right and bottom edges are only partly covered; clearing keeps the previous
        // tile's pixels out of their padding.
        std::fill(tile.begin(), tile.end(), 0);
        // A width of 40 with tiles of 16 gives n = 16, 16, then 8.
        const int n = std::min(o.tile, p.width - x);
        for (int r = 0; r < o.tile && y + r < p.height; ++r) {
          PackRow(p, y + r, x, n, false, &tile[r * tile_row]);  // libtiff swaps if needed
        }
        if (TIFFWriteTile(t, tile.data(), x, y, 0, 0) < 0) return false;
      }
    }
    return true;
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
               o.rows_per_strip > 0 ? o.rows_per_strip : TIFFDefaultStripSize(t, 0));
  if (o.separate_planes) {
    for (int c = 0; c < p.channels; ++c) {
      Pixels plane{p.width, p.height, 1, p.bits, {}};
      // Picks one channel out of the interleaved samples: of three channels, c = 1 takes samples
      // 1, 4, 7 and so on.
      for (size_t i = c; i < p.samples.size(); i += p.channels) {
        plane.samples.push_back(p.samples[i]);
      }
      std::vector<uint8_t> row(RowBytes(plane, p.width));
      for (int y = 0; y < p.height; ++y) {
        PackRow(plane, y, 0, p.width, false, row.data());
        // The last argument selects the plane. Rows go in from top to bottom because libtiff
        // cannot write compressed scanlines in arbitrary order.
        if (TIFFWriteScanline(t, row.data(), y, c) < 0) return false;
      }
    }
    return true;
  }
  std::vector<uint8_t> row(RowBytes(p, p.width));
  for (int y = 0; y < p.height; ++y) {
    PackRow(p, y, 0, p.width, false, row.data());
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
  }
  return true;
}

// Fills the current directory of `t` with one image.
bool WriteTiffDirectory(TIFF* t, const Pixels& original, TiffOptions o) {
  // A copy, so that the inversion below leaves the caller's pixels as the reference for Expected.
  Pixels p = original;
  if (o.min_is_white) {
    for (size_t i = 0; i < p.samples.size(); i += p.channels) {
      // In a min-is-white gray file 0 means white, so storing 255 - 200 = 55 still shows gray 200.
      // The step of p.channels skips the alpha sample.
      p.samples[i] = static_cast<uint16_t>(MaxOf(p.bits) - p.samples[i]);
    }
  }
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               p.channels >= 3  ? PHOTOMETRIC_RGB
               : o.min_is_white ? PHOTOMETRIC_MINISWHITE
                                : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG,
               o.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
  // Replaces the compression and photometric tags set above. The two JPEG tags exist only once the
  // JPEG codec is chosen, so the compression must come first.
  if (o.jpeg_ycbcr) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // libtiff converts
    // Under libtiff's default 2 x 2 chroma subsampling a JPEG block spans 16 rows, and the strip
    // height must be a multiple of that.
    o.rows_per_strip = 16;
  }
  if (HasAlpha(p.channels)) {
    // Tells the reader whether the colours are already multiplied by alpha. It only labels the
    // samples; none are changed here.
    const uint16_t type = o.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &type);
  }
  if (o.reduced) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  return WriteTiffData(t, p, o);
}

// The letter b or l fixes the file's byte order, and 8 selects BigTIFF with its 64-bit offsets.
const char* TiffMode(const TiffOptions& o) {
  return o.big ? (o.big_endian ? "wb8" : "wl8") : (o.big_endian ? "wb" : "wl");
}

}  // namespace

bool WriteTiff(const std::string& path, const Pixels& p, TiffOptions o) {
  std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(path.c_str(), TiffMode(o)));
  return t && WriteTiffDirectory(t.get(), p, o);
}

bool WriteTiffPages(const std::string& path, const std::vector<Pixels>& pages,
                    const std::vector<TiffOptions>& options) {
  // Byte order and BigTIFF apply to the whole file, so only the first page's options decide them.
  // at() throws if there are fewer options than pages.
  std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(path.c_str(), TiffMode(options.at(0))));
  if (!t) return false;
  for (size_t i = 0; i < pages.size(); ++i) {
    // TIFFWriteDirectory finishes the page and starts an empty directory, so each page sets its
    // tags afresh.
    if (!WriteTiffDirectory(t.get(), pages[i], options.at(i)) || !TIFFWriteDirectory(t.get())) {
      return false;
    }
  }
  return true;
}

bool WritePaletteTiff(const std::string& path, int width, int height, int bits,
                      const std::vector<uint8_t>& indices, const std::vector<uint16_t>& map) {
  std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(path.c_str(), "wl"));
  if (!t) return false;
  // TIFF wants a colour map of exactly 2^bits entries. A shorter map leaves the rest black: with 4
  // bits and 5 colours, entries 5 to 15 stay 0.
  const size_t entries = size_t{1} << bits;
  std::vector<uint16_t> r(entries), g(entries), b(entries);
  for (size_t i = 0; i < entries && 3 * i + 2 < map.size(); ++i) {
    r[i] = map[3 * i], g[i] = map[3 * i + 1], b[i] = map[3 * i + 2];
  }
  TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField(t.get(), TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  Pixels p{width, height, 1, bits, {indices.begin(), indices.end()}};
  return WriteTiffData(t.get(), p, {});
}

// --- JPEG ---

bool WriteJpeg(const std::string& path, const Pixels& p, JpegOptions o) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error, so false here stands for a
  // failed open or close.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = p.channels;
  c.in_color_space = p.channels == 1 ? JCS_GRAYSCALE : p.channels == 3 ? JCS_RGB : JCS_CMYK;
  // Chooses defaults from in_color_space and resets the other parameters, so the colour space,
  // quality and progression calls must follow it.
  jpeg_set_defaults(&c);
  if (o.ycck) jpeg_set_colorspace(&c, JCS_YCCK);
  jpeg_set_quality(&c, o.quality, TRUE);
  if (o.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(p.width) * p.channels);
  while (c.next_scanline < c.image_height) {
    PackRow(p, int(c.next_scanline), 0, p.width, false, row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

// Returns the samples as libjpeg delivers them by default, without any conversion to gray: YCbCr
// comes out as RGB and YCCK as CMYK. The adobe pointer may be null.
Pixels DecodeJpegSamples(const std::vector<uint8_t>& bytes, bool* adobe) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  // The output size and component count are settled only by jpeg_start_decompress, so they are
  // read after it.
  Pixels p{int(d.output_width), int(d.output_height), d.output_components, 8, {}};
  std::vector<uint8_t> row(size_t(p.width) * p.channels);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    p.samples.insert(p.samples.end(), row.begin(), row.end());
  }
  if (adobe) *adobe = d.saw_Adobe_marker;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return p;
}

// --- GIF ---

bool WriteGif(const std::string& path, int width, int height, const std::vector<uint8_t>& map,
              const std::vector<GifFrame>& frames) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) return false;
  std::vector<GifColorType> colors(map.size() / 3);
  for (size_t i = 0; i < colors.size(); ++i) {
    colors[i] = {map[3 * i], map[3 * i + 1], map[3 * i + 2]};
  }
  // giflib accepts only a power of two as the number of colours, so map must hold 2, 4, ... 256
  // triples.
  ColorMapObject* cmap = GifMakeMapObject(int(colors.size()), colors.data());
  // Selects GIF89a, which the graphics control extension below needs; it must be called before the
  // screen descriptor writes the header.
  EGifSetGifVersion(gif, true);
  // From here ok gathers the results: after the first failure the later writes are skipped, but
  // the map is still freed and the file closed.
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, cmap) == GIF_OK;
  for (const GifFrame& f : frames) {
    // A negative index means no transparent colour. The extension applies to the image that
    // follows it, so it is written before the descriptor.
    if (f.transparent >= 0) {
      GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, f.transparent};
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    ok = ok &&
         EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr) == GIF_OK;
    // Interlaced frames store rows 0, 8, ... then 4, 12, ... then 2, 6, ... then 1, 3, ...
    std::vector<int> order;
    if (f.interlaced) {
      // For a height of 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. The frame's
      // indices themselves stay in display order.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = start; y < f.height; y += step) order.push_back(y);
      }
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      // A copy of the row, since EGifPutLine takes a mutable buffer.
      std::vector<GifPixelType> line(f.indices.begin() + size_t(y) * f.width,
                                     f.indices.begin() + size_t(y + 1) * f.width);
      ok = ok && EGifPutLine(gif, line.data(), f.width) == GIF_OK;
    }
  }
  // giflib made its own copy for the screen descriptor, so this one is still ours to free.
  GifFreeMapObject(cmap);
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// --- WebP ---

bool WriteWebp(const std::string& path, const Pixels& p, bool lossless, float quality) {
  // Narrows to bytes, so the samples must be 8-bit; anything but four channels is read as packed
  // RGB.
  std::vector<uint8_t> rgb(p.samples.begin(), p.samples.end());
  const int stride = p.width * p.channels;
  uint8_t* out = nullptr;
  size_t size = 0;
  if (p.channels == 4) {
    // Even lossless encoding may alter colours under alpha 0, by libwebp's defaults; Expected
    // multiplies those to 0 anyway.
    size = lossless ? WebPEncodeLosslessRGBA(rgb.data(), p.width, p.height, stride, &out)
                    : WebPEncodeRGBA(rgb.data(), p.width, p.height, stride, quality, &out);
  } else {
    size = lossless ? WebPEncodeLosslessRGB(rgb.data(), p.width, p.height, stride, &out)
                    : WebPEncodeRGB(rgb.data(), p.width, p.height, stride, quality, &out);
  }
  if (size == 0) return false;
  WriteBytes(path, std::vector<uint8_t>(out, out + size));
  // libwebp allocated the output, so its own function must release it.
  WebPFree(out);
  return true;
}

// --- BMP ---

namespace {

// BMP numbers are little-endian: the low byte goes first, and Put32 likewise puts the low half
// first.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

}  // namespace

// The depth written is o.bits, not p.bits. Up to 8 bits, channel 0 holds palette indices; 24 bits
// needs three channels and 32 bits needs four.
std::vector<uint8_t> BmpBytes(const Pixels& p, const BmpOptions& o) {
  const bool fields = o.bits == 32;
  const uint32_t info_size = o.core ? 12 : fields ? 108 : 40;
  const uint32_t entry = o.core ? 3 : 4;
  const uint32_t colors = o.bits <= 8 ? uint32_t(o.palette.size() / 3) : 0;
  // The pixels follow the 14-byte file header, the info header and the palette: with a 40-byte
  // header and two colours, 14 + 40 + 8 = 62.
  const uint32_t offset = 14 + info_size + entry * colors;
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits make 15 bytes, stored as 16.
  const uint32_t row_bytes = (uint32_t(p.width) * o.bits + 31) / 32 * 4;
  std::vector<uint8_t> v;
  v.push_back('B'), v.push_back('M');
  Put32(v, offset + row_bytes * p.height);
  Put32(v, 0);
  Put32(v, offset);
  Put32(v, info_size);
  if (o.core) {
    Put16(v, uint32_t(p.width)), Put16(v, uint32_t(p.height));
    Put16(v, 1), Put16(v, uint32_t(o.bits));
  } else {
    Put32(v, uint32_t(p.width));
    // A negative height marks rows stored top to bottom; the cast keeps its two's complement bits.
    Put32(v, uint32_t(o.top_down ? -p.height : p.height));
    Put16(v, 1);
    Put16(v, uint32_t(o.bits));
    // 3 announces that channel masks follow, 0 plain uncompressed pixels.
    Put32(v, fields ? 3 : 0);
    Put32(v, row_bytes * p.height);
    Put32(v, 2835), Put32(v, 2835);
    Put32(v, colors), Put32(v, 0);
  }
  if (fields) {
    // Masks for red, green, blue and alpha. Read as a little-endian word, they match the B, G, R,
    // A byte order written below.
    Put32(v, 0x00FF0000), Put32(v, 0x0000FF00), Put32(v, 0x000000FF), Put32(v, 0xFF000000);
    Put32(v, 0x73524742);  // 'sRGB'
    // Fills the header up to its declared size: 40 + 16 for the masks + 4 + 48 = 108.
    for (int i = 0; i < 12; ++i) Put32(v, 0);
  }
  for (uint32_t i = 0; i < colors; ++i) {
    // The options hold RGB triples, while the file stores blue first, with a zero fourth byte
    // unless the core header is used.
    v.push_back(o.palette[3 * i + 2]), v.push_back(o.palette[3 * i + 1]);
    v.push_back(o.palette[3 * i]);
    if (!o.core) v.push_back(0);
  }
  for (int n = 0; n < p.height; ++n) {
    // Without top_down the last image row is stored first: at height 4, n = 0 writes y = 3.
    const int y = o.top_down ? n : p.height - 1 - n;
    std::vector<uint8_t> row(row_bytes, 0);
    for (int x = 0; x < p.width; ++x) {
      if (o.bits <= 8) {
        const size_t bit = size_t(x) * o.bits;
        row[bit / 8] |= static_cast<uint8_t>(p.at(x, y, 0) << (8 - o.bits - bit % 8));
      } else {
        const int bytes = o.bits / 8;
        row[x * bytes] = static_cast<uint8_t>(p.at(x, y, 2));
        row[x * bytes + 1] = static_cast<uint8_t>(p.at(x, y, 1));
        row[x * bytes + 2] = static_cast<uint8_t>(p.at(x, y, 0));
        if (bytes == 4) row[x * bytes + 3] = static_cast<uint8_t>(p.at(x, y, 3));
      }
    }
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

}  // namespace toposweep::testing
