// Test images for the intake: pixel data, the gray plane expected from it (computed here by
// the rules with floating-point rounding, not by the intake), and writers that store it in
// each format with that format's own library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toposweep::testing {

// Interleaved samples of `bits` each (1 to 16); channels 1 gray, 2 gray + alpha, 3 RGB,
// 4 RGBA.
struct Pixels {
  int width = 0, height = 0, channels = 1, bits = 8;
  std::vector<uint16_t> samples;
  uint16_t& at(int x, int y, int c) { return samples[(size_t(y) * width + x) * channels + c]; }
  uint16_t at(int x, int y, int c) const { return samples[(size_t(y) * width + x) * channels + c]; }
};

// Random samples from a fixed seed; alpha takes 0, 255 (or the depth's maximum) and values
// in between.
Pixels Noise(int width, int height, int channels, int bits, uint32_t seed = 1);
// A smooth picture (gradients and a disc), for lossy formats.
Pixels Smooth(int width, int height, int channels);

// The gray plane the intake must produce: depth reduction, drawing over black (colours
// taken as they are when `premultiplied`), then the weighted tables.
std::vector<uint8_t> Expected(const Pixels& p, bool premultiplied = false);
// The reference gray of one 8-bit RGB pixel.
uint8_t ReferenceGray(int r, int g, int b);

// A fresh directory, removed with its files at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// --- writers; each returns false when its library refused ---

struct PngOptions {
  bool interlaced = false;
};
bool WritePng(const std::string& path, const Pixels& p, PngOptions o = {});
// Palette PNG: `indices` of `bits` each, `palette` as RGB triples, `alphas` for tRNS.
bool WritePalettePng(const std::string& path, int width, int height, int bits,
                     const std::vector<uint8_t>& indices, const std::vector<uint8_t>& palette,
                     const std::vector<uint8_t>& alphas);

struct TiffOptions {
  bool min_is_white = false;  // samples are stored inverted (gray only)
  bool associated = false;    // alpha colours are premultiplied
  bool big_endian = false;
  int tile = 0;         // tile side (multiple of 16), 0 for strips
  int compression = 1;  // a libtiff COMPRESSION_* value
  bool separate_planes = false;
  int rows_per_strip = 0;   // 0: libtiff's default
  bool jpeg_ycbcr = false;  // JPEG-compressed YCbCr (RGB input only)
  bool big = false;         // BigTIFF
  bool reduced = false;     // marked as a reduced-resolution copy (a pyramid level)
};
bool WriteTiff(const std::string& path, const Pixels& p, TiffOptions o = {});
// One directory per image, in order, each with its options (the first's choose the file's
// byte order and kind).
bool WriteTiffPages(const std::string& path, const std::vector<Pixels>& pages,
                    const std::vector<TiffOptions>& options);
// Palette TIFF with a 16-bit colour map of 2^bits entries given as RGB triples.
bool WritePaletteTiff(const std::string& path, int width, int height, int bits,
                      const std::vector<uint8_t>& indices, const std::vector<uint16_t>& map);

struct JpegOptions {
  int quality = 90;
  bool progressive = false;
  bool ycck = false;  // store CMYK input as YCCK
};
// 1 channel gray, 3 RGB, 4 CMYK (inverted, as Adobe writes it).
bool WriteJpeg(const std::string& path, const Pixels& p, JpegOptions o = {});
// libjpeg's own decode: the samples in the file's output colour space (gray, RGB or CMYK).
Pixels DecodeJpegSamples(const std::vector<uint8_t>& bytes, bool* adobe = nullptr);

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int transparent = -1;
  std::vector<uint8_t> indices;
};
// A GIF with a global colour map (RGB triples, 2^k entries) and the given frames.
bool WriteGif(const std::string& path, int width, int height, const std::vector<uint8_t>& map,
              const std::vector<GifFrame>& frames);

// 8-bit RGB or RGBA; lossless or lossy at the given quality.
bool WriteWebp(const std::string& path, const Pixels& p, bool lossless, float quality = 90);

struct BmpOptions {
  bool top_down = false;
  int bits = 24;                 // 1, 4, 8 (palette), 24, or 32 (bit fields with alpha)
  std::vector<uint8_t> palette;  // RGB triples for 1, 4 and 8 bits
  bool core = false;             // the old 12-byte header (bottom-up, 3-byte palette entries)
};
// `p` holds 8-bit RGB(A) samples, or palette indices (1 channel) for 1, 4 and 8 bits.
std::vector<uint8_t> BmpBytes(const Pixels& p, const BmpOptions& o);

}  // namespace toposweep::testing
