// Files that are not images, or damaged ones, of every format: the host call
// analyses them as empty images, the re-entrant call and the command line say
// what is wrong, all within a bounded time and without allocating what a
// header declares.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>

#include "api/child.h"
#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;
using Bytes = std::vector<uint8_t>;

const std::string kSeeds = std::string(TOPOSWEEP_DATA_DIR) + "/../fuzz/corpus/intake/";

Bytes Seed(const std::string& name) {
  const std::string s = ReadFile(kSeeds + name);
  EXPECT_FALSE(s.empty()) << name;
  return {s.begin(), s.end()};
}

// Most significant byte first, as PNG stores numbers: 100000 is 0x000186A0 and becomes 00 01 86
// A0. The four bytes from at on must already exist, since nothing here grows the vector.
void Put32Be(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Put32Le(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A PNG chunk with its length and CRC.
Bytes PngChunk(const char* type, const Bytes& data) {
  Bytes c(8 + data.size() + 4);
  Put32Be(c, 0, static_cast<uint32_t>(data.size()));
  for (int i = 0; i < 4; ++i) c[4 + i] = static_cast<uint8_t>(type[i]);
  std::copy(data.begin(), data.end(), c.begin() + 8);
  // The CRC covers type and data but not the length, hence the start at byte 4. It has to be
  // right, or a decoder could refuse the chunk for its checksum before it looks at the changed
  // field.
  Put32Be(c, c.size() - 4, static_cast<uint32_t>(crc32(0, c.data() + 4, data.size() + 4)));
  return c;
}

// A PNG seed with its IHDR changed by `edit` (width at 0, height at 4, bit depth at 8).
Bytes PngWithHeader(const std::string& seed, void (*edit)(Bytes&)) {
  Bytes b = Seed(seed);
  // The signature takes 8 bytes, then length and type 4 each, so the 13 bytes of IHDR data lie at
  // 16 to 28.
  Bytes ihdr(b.begin() + 16, b.begin() + 29);
  edit(ihdr);
  const Bytes chunk = PngChunk("IHDR", ihdr);
  // The rebuilt chunk covers bytes 8 to 32 exactly, so the rest of the file stays in place. This
  // holds only while edit keeps the 13 bytes.
  std::copy(chunk.begin(), chunk.end(), b.begin() + 8);
  return b;
}

// The palette PNG with a PLTE chunk of 1000 entries in place of its own.
Bytes PngWithHugePalette() {
  Bytes b = Seed("palette.png");
  size_t at = 8;
  // Walks chunk by chunk from behind the signature. Each step adds the big-endian data length and
  // 12 bytes of length, type and CRC: IHDR at 8 leads to 8 + 12 + 13 = 33.
  while (at + 8 <= b.size() && std::string(b.begin() + at + 4, b.begin() + at + 8) != "PLTE") {
    at += 12 + (size_t{b[at]} << 24 | size_t{b[at + 1]} << 16 | size_t{b[at + 2]} << 8 | b[at + 3]);
  }
  EXPECT_LT(at + 8, b.size());
  // The two low length bytes are enough for the old chunk, as a valid palette has at most 256 * 3
  // = 768 bytes.
  const size_t old = 12 + (size_t{b[at + 2]} << 8 | b[at + 3]);
  const Bytes chunk = PngChunk("PLTE", Bytes(3000, 0x80));
  b.erase(b.begin() + at, b.begin() + at + old);
  b.insert(b.begin() + at, chunk.begin(), chunk.end());
  return b;
}

// The first JPEG frame header (SOF0 or SOF2) changed: precision at 4, height at 5, width at 7.
Bytes JpegWithFrame(const std::string& seed, void (*edit)(Bytes&, size_t)) {
  Bytes b = Seed(seed);
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      edit(b, i);
      return b;
    }
  }
  ADD_FAILURE() << "no frame header in " << seed;
  return b;
}

// A little-endian 8-bit-per-sample gray TIFF written by hand, 64 bytes of pixels.
Bytes TiffOf(uint32_t width, uint32_t height, uint32_t bits) {
  // Tags must ascend in a TIFF directory. All rows form one uncompressed strip at byte 8, declared
  // as 64 bytes whatever the size: 8 x 8 at 8 bits fits exactly, while 16000 x 16000 runs out of
  // data.
  const std::pair<uint16_t, uint32_t> tags[] = {{256, width},  {257, height}, {258, bits},
                                                {259, 1},      {262, 1},      {273, 8},
                                                {278, height}, {279, 64}};
  // The header points to the directory at byte 72, which is 8 bytes of header plus 64 of pixels.
  Bytes b = {'I', 'I', 42, 0, 72, 0, 0, 0};
  b.resize(72, 0x80);
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(std::size(tags), 2);
  for (auto [tag, value] : tags) put(tag, 2), put(4, 2), put(1, 4), put(value, 4);
  put(0, 4);
  return b;
}

// The name is more than a label: the command-line test finds the truncated files by the words "cut
// at" in it. With TS_OK the status is left open, and a successful decode passes too.
struct BadFile {
  std::string name;
  Bytes bytes;
  ts_status status;  // TS_OK stands for any error status
};

std::vector<BadFile> BadFiles() {
  std::vector<BadFile> files;
  const char* seeds[] = {"rgb.png",    "interlaced.png", "rgb.jpg",     "progressive.jpg",
                         "tiled.tif",  "strips.tif",     "image.gif",   "lossless.webp",
                         "lossy.webp", "rgb24.bmp",      "palette4.bmp"};
  files.push_back({"zero bytes", {}, TS_ERR_CORRUPT});
  for (const char* s : seeds) {
    const Bytes whole = Seed(s);
    const size_t n = whole.size();
    for (size_t cut : {size_t{1}, size_t{5}, size_t{13}, size_t{30}, n / 3, n / 2, n - 9, n - 1}) {
      // Drops cuts that leave nothing or the whole file. The arithmetic is unsigned, so for a seed
      // under 9 bytes n - 9 wraps to a huge number and is dropped here as well.
      if (cut == 0 || cut >= n) continue;
      // A few formats end with bytes that decoding never reads (a trailer, a
      // padding byte): cuts inside them may still decode, so any status is allowed.
      const bool tail = cut + 9 >= n;
      // With n = 1000, the cuts at 991 and 999 are in the tail; those at 1, 5, 13, 30, 333 and 500
      // must be reported as corrupt.
      files.push_back({std::string(s) + " cut at " + std::to_string(cut),
                       Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)),
                       tail ? TS_OK : TS_ERR_CORRUPT});
    }
    Bytes magic = whole;
    // One flipped bit is enough to break the signature: the first PNG byte 0x89 becomes 0xC9. The
    // rest stays whole.
    magic[0] ^= 0x40;
    files.push_back({std::string(s) + " wrong magic", magic, TS_ERR_UNSUPPORTED});
  }
  files.push_back(
      {"png 100000 x 100000",
       PngWithHeader("rgb.png", [](Bytes& h) { Put32Be(h, 0, 100000), Put32Be(h, 4, 100000); }),
       TS_ERR_TOO_LARGE});
  // 256 million pixels are expected to pass the size limit, so the error is the missing data, not
  // the size.
  files.push_back(
      {"png 16000 x 16000, no data",
       PngWithHeader("gray8.png", [](Bytes& h) { Put32Be(h, 0, 16000), Put32Be(h, 4, 16000); }),
       TS_ERR_CORRUPT});
  files.push_back(
      {"png bit depth 3", PngWithHeader("gray8.png", [](Bytes& h) { h[8] = 3; }), TS_ERR_CORRUPT});
  files.push_back({"png palette of 1000 entries", PngWithHugePalette(), TS_OK});
  files.push_back({"jpeg 65000 x 65000",
                   JpegWithFrame("rgb.jpg",
                                 [](Bytes& b, size_t i) {
                                   b[i + 5] = b[i + 7] = 0xFD, b[i + 6] = b[i + 8] = 0xE8;
                                 }),
                   TS_ERR_TOO_LARGE});
  files.push_back({"jpeg 16000 x 16000, no data",
                   JpegWithFrame("progressive.jpg",
                                 [](Bytes& b, size_t i) {
                                   b[i + 5] = b[i + 7] = 0x3E, b[i + 6] = b[i + 8] = 0x80;
                                 }),
                   TS_ERR_CORRUPT});
  files.push_back({"jpeg precision 13",
                   JpegWithFrame("rgb.jpg", [](Bytes& b, size_t i) { b[i + 4] = 13; }), TS_OK});
  files.push_back({"tiff 100000 x 100000", TiffOf(100000, 100000, 8), TS_ERR_TOO_LARGE});
  files.push_back({"tiff 16000 x 16000, no data", TiffOf(16000, 16000, 8), TS_ERR_CORRUPT});
  files.push_back({"tiff 13 bits per sample", TiffOf(8, 8, 13), TS_OK});
  Bytes gif = Seed("image.gif");
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
  files.push_back({"gif screen 65535 x 65535", gif, TS_ERR_TOO_LARGE});
  Bytes bmp = Seed("rgb24.bmp");
  Put32Le(bmp, 18, 100000), Put32Le(bmp, 22, 100000);
  files.push_back({"bmp 100000 x 100000", bmp, TS_ERR_TOO_LARGE});
  Bytes bits = Seed("rgb24.bmp");
  bits[28] = 7;
  files.push_back({"bmp 7 bits per pixel", bits, TS_OK});
  Bytes colours = Seed("palette4.bmp");
  Put32Le(colours, 46, 0xFFFFFFFF);
  files.push_back({"bmp palette of 2^32 - 1 colours", colours, TS_OK});
  Bytes webp = Seed("lossy.webp");
  // Looks for the VP8 start code, which the two 16-bit sizes follow, low byte first. FF 3F reads
  // 0x3FFF = 16383, the largest value of the 14 size bits; the two upper bits hold the scaling and
  // stay 0.
  for (size_t i = 0; i + 7 < webp.size(); ++i) {
    if (webp[i] == 0x9D && webp[i + 1] == 0x01 && webp[i + 2] == 0x2A) {
      webp[i + 3] = webp[i + 5] = 0xFF, webp[i + 4] = webp[i + 6] = 0x3F;  // 16383 x 16383
      break;
    }
  }
  files.push_back({"webp 16383 x 16383, no data", webp, TS_OK});
  return files;
}

// Planted in both output files beforehand, so that an emptied file can be told from one the call
// never touched.
const char* kOld = "old\r\n";

// The host call leaves both files empty and both counts 0.
void ExpectEmptyHostAnalysis(const std::string& image, const std::string& dir) {
  const std::string table = dir + "/t.txt", contours = dir + "/c.txt";
  std::ofstream(table) << kOld;
  std::ofstream(contours) << kOld;
  // The counts start at -1 so that a 0 must come from the call; reserved starts at 7, which has to
  // survive it.
  int32_t components = -1, holes = -1, reserved = 7;
  AnalysisWrapper(image.c_str(), table.c_str(), contours.c_str(), 1, 0, 0, 0, 0, &components,
                  &holes, &reserved, nullptr, nullptr, nullptr);
  EXPECT_EQ(components, 0);
  EXPECT_EQ(holes, 0);
  EXPECT_EQ(reserved, 7);
  EXPECT_EQ(ReadFile(table), "");
  EXPECT_EQ(ReadFile(contours), "");
}

// The high-water mark of the process, in KiB on Linux. It never falls, so the difference of two
// readings is the growth in between.
long PeakKib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(BadInput, DamagedFilesOfEveryFormat) {
  const std::string dir = TempDir("bad-files");
  const long peak_before = PeakKib();
  for (const BadFile& f : BadFiles()) {
    SCOPED_TRACE(f.name);
    const std::string path = dir + "/image";
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the analysis opens the path. Opening truncates, so nothing of a longer earlier case remains.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<long>(f.bytes.size()));
    const auto start = std::chrono::steady_clock::now();
    ts_result* r = nullptr;
    const ts_status s = ts_analyze_file(path.c_str(), nullptr, &r);
    if (f.status != TS_OK) {
      EXPECT_EQ(s, f.status) << ts_status_text(s);
    } else if (s == TS_OK) {
      // A cut inside bytes that decoding never reads: the image decodes whole.
      EXPECT_GT(ts_result_width(r), 0);
    }
    if (s != TS_OK) {
      EXPECT_EQ(r, nullptr);
      ExpectEmptyHostAnalysis(path, dir);
    }
    ts_result_free(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_LT(PeakKib() - peak_before, 256 * 1024) << "KiB of peak memory grown";
}

// A FIFO without a writer would block a plain open, and the two devices never reach an end of
// file, so reading them to the end is no option. The time limit catches a slow refusal; a call
// that hangs would never get to it.
TEST(BadInput, PathsThatAreNotFiles) {
  const std::string dir = TempDir("bad-paths");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, ts_status> cases[] = {
      {dir + "/missing.png", TS_ERR_NOT_FOUND},
      {dir, TS_ERR_UNREADABLE},
      {fifo, TS_ERR_UNREADABLE},
      {"/dev/zero", TS_ERR_UNREADABLE},
      {"/dev/urandom", TS_ERR_UNREADABLE},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    ts_result* r = nullptr;
    EXPECT_EQ(ts_analyze_file(path.c_str(), nullptr, &r), status);
    ExpectEmptyHostAnalysis(path, dir);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

// The command line: exit status 3, one line on standard error naming the file
// and the reason (with the library's words on it, when it has them), nothing on
// standard output, no output file written.
TEST(BadInput, CommandLineNamesFileAndReason) {
  const std::string dir = TempDir("bad-cli");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::pair<std::string, std::string>> cases = {
      {dir + "/missing.png", "not found"},
      {dir, "unreadable"},
      {fifo, "unreadable"},
      {"/dev/zero", "unreadable"},
      {"/dev/urandom", "unreadable"},
  };
  for (const BadFile& f : BadFiles()) {
    if (f.status == TS_OK || f.name.find("cut at") != std::string::npos) continue;
    // cases grows with each file, so the names differ (case5 comes first, after the five fixed
    // paths) and all files are still there when the loop below runs.
    const std::string path = dir + "/case" + std::to_string(cases.size());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<long>(f.bytes.size()));
    cases.push_back({path, ts_status_text(f.status)});
  }
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const ChildResult run = RunChild(
        {TOPOSWEEP_CLI, "analyze", path, "--table", dir + "/t.txt", "--csv", dir + "/o.csv"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    const std::string hint = path == dir ? "toposweep: " + dir + " is a folder; its images: " +
                                               "toposweep batch " + dir + " --out DIR\n"
                                         : "";
    // The expected detail is fetched by loading the same path in this process; an empty text means
    // the message ends after the reason.
    char words[512];
    ts_image* image = nullptr;
    ts_image_load_reason(path.c_str(), nullptr, &image, words, sizeof words);
    ts_image_free(image);
    const std::string detail = *words ? std::string(": ") + words : "";
    EXPECT_EQ(run.err,
              hint + "toposweep: cannot read image " + path + ": " + reason + detail + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/t.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/o.csv"));
    EXPECT_LT(run.seconds, 5.0);
    EXPECT_LT(run.peak_kib, 512 * 1024);
  }
}

}  // namespace
}  // namespace toposweep
