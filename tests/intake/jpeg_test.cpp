// JPEG: gray, RGB, CMYK and YCCK, baseline and progressive. The expected planes come from
// libjpeg's own decode of the same file, and stay close to the picture that was encoded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

using testing::Pixels;

// The 8-bit RGB picture that libjpeg's samples stand for. CMYK samples are inverted inks
// when the file has an Adobe marker, plain inks otherwise.
Pixels AsRgb(const Pixels& s, bool adobe) {
  if (s.channels != 4) return s;
  Pixels rgb{s.width, s.height, 3, 8, {}};
  for (size_t i = 0; i < s.samples.size(); i += 4) {
    auto ink = [&](int c) { return adobe ? s.samples[i + c] : 255 - s.samples[i + c]; };
    for (int c = 0; c < 3; ++c) {
      rgb.samples.push_back(static_cast<uint16_t>(std::lround(ink(c) * ink(3) / 255.0)));
    }
  }
  return rgb;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return a.empty() ? 0 : sum / double(a.size());
}

TEST(JpegIntake, ColourSpacesSizesAndProgression) {
  struct Case {
    const char* name;
    int channels;
    testing::JpegOptions o;
  };
  const Case cases[] = {
      {"gray", 1, {}}, {"gray_progressive", 1, {.progressive = true}},
      {"rgb", 3, {}},  {"rgb_progressive", 3, {.progressive = true}},
      {"cmyk", 4, {}}, {"ycck_progressive", 4, {.progressive = true, .ycck = true}},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {17, 9}, {64, 48}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      const Pixels source = testing::Smooth(w, h, c.channels);
      const std::string path = dir.Path("image.jpg");
      testing::JpegOptions o = c.o;
      o.quality = 95;
      ASSERT_TRUE(testing::WriteJpeg(path, source, o));
      bool adobe = false;
      const Pixels decoded = testing::DecodeJpegSamples(testing::ReadBytes(path), &adobe);
      EXPECT_EQ(adobe, c.channels == 4);
      GrayImage img;
      ASSERT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
      EXPECT_EQ(img.width, w);
      EXPECT_EQ(img.height, h);
      EXPECT_EQ(img.plane, testing::Expected(AsRgb(decoded, adobe)));
      EXPECT_LT(MeanDifference(img.plane, testing::Expected(AsRgb(source, true))), 4.0);
    }
  }
}

// Without an Adobe marker, CMYK samples are plain inks.
TEST(JpegIntake, CmykWithoutAdobeMarker) {
  testing::TempDir dir;
  const std::string path = dir.Path("cmyk.jpg");
  const Pixels source = testing::Smooth(16, 16, 4);
  ASSERT_TRUE(testing::WriteJpeg(path, source, {.quality = 95}));
  std::vector<uint8_t> bytes = testing::ReadBytes(path);
  for (size_t i = 2; i + 4 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xEE) {  // APP14, the Adobe marker
      bytes.erase(bytes.begin() + i, bytes.begin() + i + 2 + (bytes[i + 2] << 8 | bytes[i + 3]));
      break;
    }
  }
  bool adobe = true;
  const Pixels decoded = testing::DecodeJpegSamples(bytes, &adobe);
  ASSERT_FALSE(adobe);
  GrayImage img;
  ASSERT_EQ(DecodeImageMemory(bytes.data(), bytes.size(), img), IntakeStatus::kOk);
  EXPECT_EQ(img.plane, testing::Expected(AsRgb(decoded, false)));
}

// Bytes this process has read through read() so far (/proc/self/io), or -1.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return -1;
}

// Junk where libjpeg would look for the next marker: it skips any number of bytes there, so
// files of zeros after a start marker, or after the first scan of a progressive image, are
// refused once no marker can follow, having read a bounded part; a few stray bytes and junk
// after the last row are taken as before.
TEST(JpegIntake, JunkInPlaceOfMarkersIsNotReadToItsEnd) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::WriteJpeg(dir.Path("base.jpg"), testing::Noise(40, 30, 3, 8)));
  ASSERT_TRUE(testing::WriteJpeg(dir.Path("prog.jpg"), testing::Noise(40, 30, 3, 8),
                                 {.progressive = true}));
  const std::vector<uint8_t> base = testing::ReadBytes(dir.Path("base.jpg"));
  const std::vector<uint8_t> prog = testing::ReadBytes(dir.Path("prog.jpg"));
  std::vector<uint8_t> first_scan = prog;  // up to the second start of scan
  for (size_t i = 2, scans = 0; i + 1 < prog.size(); ++i) {
    if (prog[i] == 0xFF && prog[i + 1] == 0xDA && ++scans == 2) {
      first_scan.resize(i);
      break;
    }
  }
  ASSERT_LT(first_scan.size(), prog.size());
  // 1000 stray bytes after the first segment, which follows the start marker.
  std::vector<uint8_t> stray = base;
  stray.insert(stray.begin() + 4 + (base[4] << 8 | base[5]), 1000, 0x11);
  struct Case {
    const char* name;
    std::vector<uint8_t> head;  // followed by 4 GiB of zeros
    IntakeStatus status;
  };
  const Case cases[] = {
      {"start marker", {0xFF, 0xD8, 0xFF}, IntakeStatus::kCorrupt},
      {"start marker and a segment", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'a', 'b'},
       IntakeStatus::kCorrupt},
      {"first progressive scan", first_scan, IntakeStatus::kCorrupt},
      {"whole baseline image", base, IntakeStatus::kOk},
      {"stray bytes before a marker", stray, IntakeStatus::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("junk.jpg");
    testing::WriteBytes(path, c.head);
    ASSERT_EQ(truncate(path.c_str(), off_t{4} << 30), 0);
    const long long before = BytesRead();
    ASSERT_GE(before, 0);
    GrayImage img;
    EXPECT_EQ(ImageIntake(path.c_str(), img), c.status);
    EXPECT_LT(BytesRead() - before, 128ll << 20);
    if (c.status == IntakeStatus::kOk) {
      EXPECT_EQ(img.width, 40);
    }
  }
}

}  // namespace
}  // namespace toposweep
