// Files that cannot be decoded: the intake returns the reason, a 0 x 0 image and prints
// nothing, whatever the damage.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tiffio.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

using testing::Noise;
using testing::Pixels;

struct Sample {
  std::string name;
  std::vector<uint8_t> bytes;
};

// One valid file of every format, width x height, of noise so that pixel data fills most of
// each file.
std::vector<Sample> ValidFiles(int width, int height) {
  testing::TempDir dir;
  const Pixels rgb = Noise(width, height, 3, 8), rgba = Noise(width, height, 4, 8);
  std::vector<Sample> files;
  auto add = [&](const std::string& name, bool written) {
    EXPECT_TRUE(written) << name;
    files.push_back({name, testing::ReadBytes(dir.Path(name))});
  };
  add("rgb.png", testing::WritePng(dir.Path("rgb.png"), rgb));
  add("interlaced.png", testing::WritePng(dir.Path("interlaced.png"), rgba, {true}));
  add("rgb.jpg", testing::WriteJpeg(dir.Path("rgb.jpg"), rgb));
  add("progressive.jpg",
      testing::WriteJpeg(dir.Path("progressive.jpg"), rgb, {.progressive = true}));
  add("deflate.tif",
      testing::WriteTiff(dir.Path("deflate.tif"), rgb, {.compression = 8 /* Adobe deflate */}));
  add("tiled.tif", testing::WriteTiff(dir.Path("tiled.tif"), Noise(width, height, 1, 16),
                                      {.big_endian = true, .tile = 16}));
  const Pixels indices = Noise(width, height, 1, 8), map = Noise(256, 1, 3, 8);
  add("image.gif",
      testing::WriteGif(
          dir.Path("image.gif"), width, height, {map.samples.begin(), map.samples.end()},
          {{0, 0, width, height, false, 3, {indices.samples.begin(), indices.samples.end()}}}));
  add("lossless.webp", testing::WriteWebp(dir.Path("lossless.webp"), rgba, true));
  add("lossy.webp", testing::WriteWebp(dir.Path("lossy.webp"), rgb, false));
  files.push_back({"rgb.bmp", testing::BmpBytes(rgb, {})});
  return files;
}

void ExpectEmpty(const GrayImage& img) {
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 0);
  EXPECT_TRUE(img.plane.empty());
}

TEST(IntakeFailure, StatusTexts) {
  const std::pair<IntakeStatus, const char*> texts[] = {
      {IntakeStatus::kOk, "ok"},
      {IntakeStatus::kNotFound, "not found"},
      {IntakeStatus::kUnreadable, "unreadable"},
      {IntakeStatus::kUnsupported, "unsupported format"},
      {IntakeStatus::kCorrupt, "corrupt"},
      {IntakeStatus::kTooLarge, "too large"},
  };
  for (auto [status, text] : texts) EXPECT_STREQ(StatusText(status), text);
}

TEST(IntakeFailure, PathsThatAreNotImageFiles) {
  testing::TempDir dir;
  const std::string file = dir.Path("plain.txt"), empty = dir.Path("empty.png");
  const std::string fifo = dir.Path("fifo"), cut = dir.Path("cut.gif"), sig = dir.Path("sig.png");
  testing::WriteBytes(file, {'h', 'e', 'l', 'l', 'o', '\n'});
  testing::WriteBytes(empty, {});
  testing::WriteBytes(cut, {'G', 'I', 'F', '8'});
  testing::WriteBytes(sig, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, IntakeStatus> cases[] = {
      {dir.Path("missing.png"), IntakeStatus::kNotFound},
      {file + "/child.png", IntakeStatus::kNotFound},
      {"", IntakeStatus::kNotFound},
      {dir.Path(""), IntakeStatus::kUnreadable},  // a directory
      {fifo, IntakeStatus::kUnreadable},          // must not wait for a writer
      {"/dev/zero", IntakeStatus::kUnreadable},
      {empty, IntakeStatus::kCorrupt},
      {cut, IntakeStatus::kCorrupt},  // ends inside the signature
      {sig, IntakeStatus::kCorrupt},
      {file, IntakeStatus::kUnsupported},
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (const auto& [path, status] : cases) {
    GrayImage img{3, 1, {1, 2, 3}};
    EXPECT_EQ(ImageIntake(path.c_str(), img), status) << path;
    ExpectEmpty(img);
  }
  GrayImage img{3, 1, {1, 2, 3}};
  EXPECT_EQ(ImageIntake(nullptr, img), IntakeStatus::kNotFound);
  ExpectEmpty(img);
  EXPECT_EQ(DecodeImageMemory(nullptr, 0, img), IntakeStatus::kCorrupt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(IntakeFailure, FormatComesFromTheBytesNotTheName) {
  testing::TempDir dir;
  const Pixels p = Noise(6, 4, 3, 8);
  const std::string path = dir.Path("really_a_png.jpg");
  ASSERT_TRUE(testing::WritePng(path, p));
  GrayImage img;
  EXPECT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
  EXPECT_EQ(img.plane, testing::Expected(p));
}

// Known formats in variants no decoder reads.
TEST(IntakeFailure, UnsupportedVariants) {
  testing::TempDir dir;
  std::vector<uint8_t> rle =
      testing::BmpBytes(Noise(4, 4, 1, 8), {.bits = 8, .palette = {0, 0, 0}});
  rle[30] = 1;  // BI_RLE8
  TIFF* t = TIFFOpen(dir.Path("float.tif").c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  const float row[4] = {0, 0.25f, 0.5f, 1};
  TIFFWriteScanline(t, const_cast<float*>(row), 0, 0);
  TIFFClose(t);
  for (const std::vector<uint8_t>& bytes : {rle, testing::ReadBytes(dir.Path("float.tif"))}) {
    GrayImage img;
    EXPECT_EQ(DecodeImageMemory(bytes.data(), bytes.size(), img), IntakeStatus::kUnsupported);
    ExpectEmpty(img);
  }
}

TEST(IntakeFailure, TruncatedFilesOfEveryFormat) {
  for (const Sample& s : ValidFiles(40, 30)) {
    GrayImage img;
    ASSERT_EQ(DecodeImageMemory(s.bytes.data(), s.bytes.size(), img), IntakeStatus::kOk) << s.name;
    const size_t n = s.bytes.size();
    for (size_t cut : {size_t{1}, size_t{2}, size_t{7}, size_t{16}, size_t{40}, n / 4, n / 2,
                       3 * n / 4, n - n / 8}) {
      SCOPED_TRACE(s.name + " cut at " + std::to_string(cut) + " of " + std::to_string(n));
      // The image decoded before must not survive a failed decode into the same record.
      GrayImage reused{5, 1, {1, 2, 3, 4, 5}};
      EXPECT_EQ(DecodeImageMemory(s.bytes.data(), cut, reused), IntakeStatus::kCorrupt);
      ExpectEmpty(reused);
    }
  }
}

// Random damage either decodes to a complete image or fails cleanly; nothing is printed.
TEST(IntakeFailure, DamagedFilesNeverCrashOrPrint) {
  std::mt19937 gen(2024);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (const Sample& s : ValidFiles(24, 18)) {
    int failures = 0;
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bytes = s.bytes;
      const int edits = 1 + int(gen() % 8);
      for (int e = 0; e < edits; ++e) bytes[gen() % bytes.size()] = static_cast<uint8_t>(gen());
      if (round % 3 == 0) bytes.resize(gen() % bytes.size());
      GrayImage img;
      const IntakeStatus status = DecodeImageMemory(bytes.data(), bytes.size(), img);
      if (status == IntakeStatus::kOk) {
        EXPECT_GT(img.width, 0);
        EXPECT_EQ(img.plane.size(), size_t(img.width) * size_t(img.height)) << s.name;
      } else {
        ++failures;
        ExpectEmpty(img);
      }
    }
    EXPECT_GT(failures, 0) << s.name;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(IntakeFailure, SizeLimitOfEveryFormat) {
  for (const Sample& s : ValidFiles(6, 5)) {
    SCOPED_TRACE(s.name);
    GrayImage img;
    EXPECT_EQ(DecodeImageMemory(s.bytes.data(), s.bytes.size(), img, {.max_pixels = 29}),
              IntakeStatus::kTooLarge);
    ExpectEmpty(img);
    EXPECT_EQ(DecodeImageMemory(s.bytes.data(), s.bytes.size(), img, {.max_pixels = 30}),
              IntakeStatus::kOk);
    EXPECT_EQ(img.plane.size(), 30u);
  }
}

// --- headers that declare far more pixels than the file holds ---

void Put32Be(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::vector<uint8_t> PngDeclaring(uint32_t width, uint32_t height) {
  testing::TempDir dir;
  EXPECT_TRUE(testing::WritePng(dir.Path("a.png"), Noise(40, 30, 3, 8)));
  std::vector<uint8_t> b = testing::ReadBytes(dir.Path("a.png"));
  Put32Be(b, 16, width);  // IHDR data starts at 16, its CRC (over type and data) at 29
  Put32Be(b, 20, height);
  Put32Be(b, 29, static_cast<uint32_t>(crc32(0, b.data() + 12, 17)));
  return b;
}

std::vector<uint8_t> JpegDeclaring(uint16_t width, uint16_t height) {
  testing::TempDir dir;
  EXPECT_TRUE(testing::WriteJpeg(dir.Path("a.jpg"), Noise(40, 30, 3, 8)));
  std::vector<uint8_t> b = testing::ReadBytes(dir.Path("a.jpg"));
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      b[i + 5] = height >> 8, b[i + 6] = height & 0xFF;
      b[i + 7] = width >> 8, b[i + 8] = width & 0xFF;
      break;
    }
  }
  return b;
}

// A little-endian TIFF of 8-bit samples, one strip, written by hand: 8-bit gray with 64 bytes
// of pixels, or `samples` per pixel of the given photometric kind whose strip is a short
// deflate stream.
std::vector<uint8_t> TiffDeclaring(uint32_t width, uint32_t height, uint16_t samples = 1,
                                   uint16_t photometric = 1) {
  std::vector<uint8_t> pixels(64, 0x80);
  uint16_t compression = 1;
  if (samples > 1) {
    const std::vector<uint8_t> zeros(4096, 0);
    uLongf packed = compressBound(zeros.size());
    pixels.resize(packed);
    EXPECT_EQ(compress(pixels.data(), &packed, zeros.data(), zeros.size()), Z_OK);
    pixels.resize(packed);
    compression = 8;  // deflate
  }
  const std::pair<uint16_t, uint32_t> tags[] = {
      {256, width}, {257, height},      {258, 8},      {259, compression},
      {262, photometric}, {273, 8},     {277, samples}, {278, height},
      {279, static_cast<uint32_t>(pixels.size())}};
  const uint32_t directory = 8 + static_cast<uint32_t>(pixels.size());
  std::vector<uint8_t> b = {'I', 'I', 42, 0};
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(directory, 4);
  b.insert(b.end(), pixels.begin(), pixels.end());
  put(std::size(tags), 2);
  for (auto [tag, value] : tags) put(tag, 2), put(4, 2), put(1, 4), put(value, 4);  // LONG
  put(0, 4);
  return b;
}

// A tiled TIFF of 16000 x 16000 whose only stored tile is the first.
std::vector<uint8_t> TiledTiffWithOneTile() {
  testing::TempDir dir;
  TIFF* t = TIFFOpen(dir.Path("t.tif").c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16000);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16000);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
  TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
  std::vector<uint8_t> tile(256 * 256, 7);
  TIFFWriteTile(t, tile.data(), 0, 0, 0, 0);
  TIFFClose(t);
  return testing::ReadBytes(dir.Path("t.tif"));
}

// The GIF's first frame made `side` x `side` on a screen as large, cut after a few bytes of
// its pixel data.
std::vector<uint8_t> GifDeclaring(uint16_t side) {
  std::vector<uint8_t> gif;
  for (const Sample& s : ValidFiles(8, 8)) {
    if (s.name.ends_with(".gif")) gif = s.bytes;
  }
  size_t frame = 13 + 768;  // header, screen descriptor, global colour map
  while (frame < gif.size() && gif[frame] != 0x2C) ++frame;
  EXPECT_LT(frame + 10, gif.size());
  for (size_t at : {size_t{6}, size_t{8}, frame + 5, frame + 7}) {
    gif[at] = side & 0xFF, gif[at + 1] = side >> 8;
  }
  gif.resize(frame + 16);
  return gif;
}

long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(IntakeFailure, LyingHeadersFailWithoutAllocating) {
  std::vector<uint8_t> bmp = testing::BmpBytes(Noise(8, 8, 3, 8), {});
  bmp[18] = 0xA0, bmp[19] = 0x86, bmp[20] = 0x01;  // 100000 x 100000
  bmp[22] = 0xA0, bmp[23] = 0x86, bmp[24] = 0x01;
  const std::pair<std::vector<uint8_t>, IntakeStatus> cases[] = {
      {PngDeclaring(100000, 100000), IntakeStatus::kTooLarge},
      {PngDeclaring(0x7FFFFFFF, 0x7FFFFFFF), IntakeStatus::kTooLarge},
      {PngDeclaring(16000, 16000), IntakeStatus::kCorrupt},  // allowed size, data missing
      {JpegDeclaring(65000, 65000), IntakeStatus::kTooLarge},
      {JpegDeclaring(16000, 16000), IntakeStatus::kCorrupt},
      {TiffDeclaring(100000, 100000), IntakeStatus::kTooLarge},
      {TiffDeclaring(16000, 16000), IntakeStatus::kCorrupt},
      // 8908 samples per pixel would make a strip of 4.6 GB.
      {TiffDeclaring(1024, 512, 8908, 5 /* separated */), IntakeStatus::kUnsupported},
      {TiffDeclaring(1024, 512, 8908, 1 /* gray with extra samples */),
       IntakeStatus::kUnsupported},
      {TiledTiffWithOneTile(), IntakeStatus::kCorrupt},
      {GifDeclaring(65535), IntakeStatus::kTooLarge},
      {GifDeclaring(16000), IntakeStatus::kCorrupt},
      {bmp, IntakeStatus::kTooLarge},
  };
  // None of them may touch memory for its declared pixels (the peak resident size would
  // grow by 256 MB for 16000 x 16000).
  const long peak_before = PeakResidentKb();
  int index = 0;
  for (const auto& [bytes, status] : cases) {
    SCOPED_TRACE(index++);
    GrayImage img;
    EXPECT_EQ(DecodeImageMemory(bytes.data(), bytes.size(), img), status);
    ExpectEmpty(img);
  }
  EXPECT_LT(PeakResidentKb() - peak_before, 64 * 1024);
}

// --- files are read as they decode, never whole ---

// Files big enough to take many reads, whole and cut: read from a path they decode exactly as
// from memory.
TEST(IntakeFile, DecodesAsFromMemory) {
  testing::TempDir dir;
  for (const Sample& s : ValidFiles(300, 200)) {
    const size_t n = s.bytes.size();
    for (size_t cut : {n, n - 1, n / 2, size_t{40}}) {
      SCOPED_TRACE(s.name + " cut at " + std::to_string(cut) + " of " + std::to_string(n));
      const std::vector<uint8_t> bytes(s.bytes.begin(), s.bytes.begin() + cut);
      const std::string path = dir.Path(s.name);
      testing::WriteBytes(path, bytes);
      GrayImage from_file, from_memory;
      const IntakeStatus status = ImageIntake(path.c_str(), from_file);
      EXPECT_EQ(status, DecodeImageMemory(bytes.data(), bytes.size(), from_memory));
      // Without its last byte a file may still hold every pixel.
      if (cut != n - 1) {
        EXPECT_EQ(status, cut == n ? IntakeStatus::kOk : IntakeStatus::kCorrupt);
      }
      EXPECT_EQ(from_file.width, from_memory.width);
      EXPECT_EQ(from_file.plane, from_memory.plane);
    }
  }
}

// The intake of `path` in a child process: its status and peak resident memory.
std::pair<IntakeStatus, long> IntakeInChild(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    GrayImage img;
    _exit(static_cast<int>(ImageIntake(path.c_str(), img)));
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status));
  return {static_cast<IntakeStatus>(WEXITSTATUS(status)), usage.ru_maxrss};
}

// A huge sparse file named .png is refused from its first bytes; one that starts as a PNG is
// refused at its first bad chunk. Neither is read whole.
TEST(IntakeFile, HugeFileIsNotReadWhole) {
  testing::TempDir dir;
  const std::string small = dir.Path("small.png");
  ASSERT_TRUE(testing::WritePng(small, Noise(8, 8, 3, 8)));
  const auto [small_status, baseline_kib] = IntakeInChild(small);
  ASSERT_EQ(small_status, IntakeStatus::kOk);
  std::vector<uint8_t> head = testing::ReadBytes(small);
  head.resize(33);  // the signature and the header chunk
  const std::pair<std::vector<uint8_t>, IntakeStatus> cases[] = {
      {{}, IntakeStatus::kUnsupported}, {head, IntakeStatus::kCorrupt}};
  for (const auto& [bytes, expected] : cases) {
    const std::string path = dir.Path("huge.png");
    testing::WriteBytes(path, bytes);
    ASSERT_EQ(truncate(path.c_str(), off_t{4} << 30), 0);
    const auto [status, peak_kib] = IntakeInChild(path);
    EXPECT_EQ(status, expected);
    EXPECT_LT(peak_kib - baseline_kib, 64 * 1024);
  }
}

}  // namespace
}  // namespace toposweep
