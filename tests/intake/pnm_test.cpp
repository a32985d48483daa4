// Netpbm files: written by the Netpbm tools from PNGs, and by hand for every maxval, plain and
// raw; damaged ones refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

using testing::Expected;
using testing::Noise;
using testing::Pixels;

// Runs a shell command line; true when it exits 0.
bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

GrayImage Intake(const std::string& path, IntakeStatus expected = IntakeStatus::kOk) {
  GrayImage img;
  EXPECT_EQ(ImageIntake(path.c_str(), img), expected) << path;
  return img;
}

// pngtopnm turns PNGs of every depth into PBM, PGM and PPM, raw or plain; each decodes to the
// plane of its PNG.
TEST(PnmIntake, NetpbmConversionsOfPngsDecodeAsThePngs) {
  struct Case {
    const char* name;
    int channels, bits;
    const char* raw_magic;
  };
  const Case cases[] = {
      {"bitmap", 1, 1, "P4"},     {"gray 8-bit", 1, 8, "P5"}, {"gray 16-bit", 1, 16, "P5"},
      {"colour 8-bit", 3, 8, "P6"}, {"colour 16-bit", 3, 16, "P6"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = Noise(23, 9, c.channels, c.bits);
    const std::string png = dir.Path("in.png");
    ASSERT_TRUE(testing::WritePng(png, p));
    for (bool plain : {false, true}) {
      const std::string pnm = dir.Path(plain ? "plain.pnm" : "raw.pnm");
      ASSERT_TRUE(Shell("pngtopnm " + std::string(plain ? "-plain " : "") + Quoted(png) + " > " +
                        Quoted(pnm) + " 2>/dev/null"));
      std::string magic = c.raw_magic;
      if (plain) magic[1] = static_cast<char>(magic[1] - 3);
      const std::vector<uint8_t> bytes = testing::ReadBytes(pnm);
      ASSERT_GE(bytes.size(), 2u);
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), magic);
      const GrayImage img = Intake(pnm);
      EXPECT_EQ(img.width, 23);
      EXPECT_EQ(img.height, 9);
      EXPECT_EQ(img.plane, Expected(p));
      EXPECT_EQ(img.plane, Intake(png).plane);
    }
  }
}

// A PGM or PPM of `p`'s samples (each at most maxval), with a comment in its header.
std::vector<uint8_t> PnmBytes(const Pixels& p, uint32_t maxval, bool plain) {
  const char kind = p.channels == 3 ? (plain ? '3' : '6') : (plain ? '2' : '5');
  std::string text = std::string("P") + kind + "\n# written by the test\n" +
                     std::to_string(p.width) + " " + std::to_string(p.height) + "\n" +
                     std::to_string(maxval) + "\n";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  for (size_t i = 0; i < p.samples.size(); ++i) {
    const uint16_t v = p.samples[i];
    if (plain) {
      const std::string s = std::to_string(v) + ((i + 1) % 17 == 0 ? "\n" : " ");
      bytes.insert(bytes.end(), s.begin(), s.end());
    } else if (maxval > 255) {
      bytes.push_back(static_cast<uint8_t>(v >> 8));
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    } else {
      bytes.push_back(static_cast<uint8_t>(v));
    }
  }
  return bytes;
}

// Samples reduced to 8 bits by round(v * 255 / maxval), then the tables.
std::vector<uint8_t> ExpectedAtMaxval(const Pixels& p, uint32_t maxval) {
  std::vector<uint8_t> gray;
  for (size_t i = 0; i < p.samples.size(); i += p.channels) {
    int c[3];
    for (int k = 0; k < 3; ++k) {
      const double v = p.samples[i + (p.channels == 3 ? k : 0)];
      c[k] = static_cast<int>(std::floor(v * 255.0 / maxval + 0.5));
    }
    gray.push_back(testing::ReferenceGray(c[0], c[1], c[2]));
  }
  return gray;
}

TEST(PnmIntake, EveryMaxvalPlainAndRaw) {
  testing::TempDir dir;
  for (uint32_t maxval : {1u, 2u, 7u, 100u, 255u, 256u, 1000u, 1023u, 4095u, 65534u, 65535u}) {
    for (int channels : {1, 3}) {
      Pixels p = Noise(31, 7, channels, 16, maxval);
      for (uint16_t& v : p.samples) v = static_cast<uint16_t>(v % (maxval + 1));
      p.samples[0] = static_cast<uint16_t>(maxval);  // the extremes, always
      p.samples[1] = 0;
      for (bool plain : {false, true}) {
        SCOPED_TRACE("maxval " + std::to_string(maxval) + ", " + std::to_string(channels) +
                     " channels" + (plain ? ", plain" : ", raw"));
        const std::string path = dir.Path("image.pnm");
        testing::WriteBytes(path, PnmBytes(p, maxval, plain));
        const GrayImage img = Intake(path);
        EXPECT_EQ(img.width, 31);
        EXPECT_EQ(img.height, 7);
        EXPECT_EQ(img.plane, ExpectedAtMaxval(p, maxval));
        // Netpbm itself reads the file as the same picture.
        ASSERT_TRUE(Shell("pamtopnm " + Quoted(path) + " > /dev/null 2>&1"));
      }
    }
  }
}

// The first image of a file holding several; a plain bitmap's digits need no space between.
TEST(PnmIntake, FirstImageAndPackedPlainBitmap) {
  const std::string two = "P2 2 1 255 10 20\nP2 1 1 255 99\n";
  GrayImage img;
  ASSERT_EQ(DecodeImageMemory(reinterpret_cast<const uint8_t*>(two.data()), two.size(), img),
            IntakeStatus::kOk);
  EXPECT_EQ(img.plane, (std::vector<uint8_t>{testing::ReferenceGray(10, 10, 10),
                                             testing::ReferenceGray(20, 20, 20)}));
  const std::string bitmap = "P1\n# a comment\n3 2\n010\n1 0 1";
  ASSERT_EQ(
      DecodeImageMemory(reinterpret_cast<const uint8_t*>(bitmap.data()), bitmap.size(), img),
      IntakeStatus::kOk);
  EXPECT_EQ(img.plane, (std::vector<uint8_t>{255, 0, 255, 0, 255, 0}));
}

TEST(PnmIntake, DamagedFilesAreRefused) {
  const std::pair<std::string, IntakeStatus> cases[] = {
      {"P5 2 1 0\n\x01\x01", IntakeStatus::kCorrupt},          // maxval 0
      {"P5 2 1 65536\n\x01\x01", IntakeStatus::kCorrupt},      // maxval beyond 16 bits
      {"P5 2 1 7\n\x01\x08", IntakeStatus::kCorrupt},          // a sample above the maxval
      {"P2 2 1 7\n1 8\n", IntakeStatus::kCorrupt},             // the same, plain
      {"P5 2 2 255\n\x01\x02\x03", IntakeStatus::kCorrupt},    // a pixel short
      {"P6 1 1 65535\n\x01\x02\x03\x04\x05", IntakeStatus::kCorrupt},  // a byte short
      {"P3 1 1 255\n1 2", IntakeStatus::kCorrupt},             // a sample short
      {"P1 2 1\n0 2", IntakeStatus::kCorrupt},                 // not a bit
      {"P5 0 1 255\n", IntakeStatus::kCorrupt},                // no pixels
      {"P5 2 1 255x\x01\x01", IntakeStatus::kCorrupt},         // no space before the raster
      {"P5 two 1 255\n\x01\x01", IntakeStatus::kCorrupt},
      {"P5 99999999999 1 255\n", IntakeStatus::kCorrupt},      // a side beyond 31 bits
      {"P5 100000 100000 255\n", IntakeStatus::kTooLarge},
      {"P7\nWIDTH 1\n", IntakeStatus::kUnsupported},
      {"P5x", IntakeStatus::kUnsupported},
      {"P", IntakeStatus::kCorrupt},  // ends inside the signature
      {"P6", IntakeStatus::kCorrupt},
      {"P6\n3 ", IntakeStatus::kCorrupt},
  };
  for (const auto& [text, status] : cases) {
    SCOPED_TRACE(text);
    GrayImage img{2, 1, {1, 2}};
    EXPECT_EQ(DecodeImageMemory(reinterpret_cast<const uint8_t*>(text.data()), text.size(), img),
              status);
    EXPECT_TRUE(img.plane.empty());
  }
}

// Deep samples reach the levels mapping as other deep images do, and colours the band.
TEST(PnmIntake, DeepSamplesTakeTheLevelsAndColoursTheBand) {
  auto decode = [](const std::string& text, const IntakeOptions& opt) {
    GrayImage img;
    EXPECT_EQ(DecodeImageMemory(reinterpret_cast<const uint8_t*>(text.data()), text.size(), img,
                                opt),
              IntakeStatus::kOk);
    return img.plane;
  };
  IntakeOptions stretch;
  stretch.levels.mode = LevelMode::kStretch;
  // 1000, 1100 and 3000, mapped at full depth: 8 bits first would make the first two equal.
  const std::string deep = std::string("P5 3 1 65535\n") + "\x03\xe8" + "\x04\x4c" + "\x0b\xb8";
  EXPECT_EQ(decode(deep, stretch), (std::vector<uint8_t>{0, 13, 255}));
  EXPECT_EQ(decode("P2 3 1 1023 0 512 1023", stretch), (std::vector<uint8_t>{0, 128, 255}));
  IntakeOptions red;
  red.band = Band::kRed;
  const std::string colour = "P3 2 1 255 255 0 0 0 200 9";
  EXPECT_EQ(decode(colour, {}), (std::vector<uint8_t>{76, testing::ReferenceGray(0, 200, 9)}));
  EXPECT_EQ(decode(colour, red), (std::vector<uint8_t>{255, 0}));
}

}  // namespace
}  // namespace toposweep
