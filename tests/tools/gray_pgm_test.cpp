// The PGM that `gray -o` writes is read back, by the intake and by Netpbm.
#include <gtest/gtest.h>

#include <set>

#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

std::vector<uint8_t> Plane(const std::string& path) {
  ts_image* image = nullptr;
  EXPECT_EQ(ts_image_load(path.c_str(), 0, &image), TS_OK) << path;
  if (image == nullptr) return {};
  const uint8_t* px = ts_image_pixels(image);
  std::vector<uint8_t> plane(px, px + size_t(ts_image_width(image)) * ts_image_height(image));
  ts_image_free(image);
  return plane;
}

TEST(GrayPgm, IsReadBackAsAGrayImage) {
  const std::string dir = TempDir("gray-pgm");
  const std::string coins = std::string(TOPOSWEEP_DATA_DIR) + "/coins.png";
  const std::string pgm = dir + "/g.pgm", png = dir + "/g.png";
  // Under the host's rules, through its gray tables: each value v is read as
  // the pixel (v, v, v), as a gray PNG is.
  ASSERT_EQ(RunProgram({TOPOSWEEP_CLI, "gray", coins, "--rules", "host", "-o", pgm}).status, 0);
  const std::vector<uint8_t> plane = Plane(coins), back = Plane(pgm);
  ASSERT_EQ(back.size(), plane.size());
  ts_image* one = nullptr;
  for (size_t i = 0; i < plane.size(); ++i) {
    const uint8_t rgb[3] = {plane[i], plane[i], plane[i]};
    ASSERT_EQ(ts_image_from_rgba(rgb, 1, 1, 3, &one), TS_OK);
    ASSERT_EQ(back[i], ts_image_pixels(one)[0]) << i;
    ts_image_free(one);
  }
  ASSERT_EQ(RunProgram({"/bin/sh", "-c", "pnmtopng '" + pgm + "' > '" + png + "'"}).status, 0);
  EXPECT_EQ(Plane(png), back);
  const ChildRun run = RunProgram({TOPOSWEEP_CLI, "analyze", pgm});
  EXPECT_EQ(run.status, 0) << run.out;
}

// The plane of an image file as loaded under `rules`.
std::vector<uint8_t> PlaneUnder(const std::string& path, int32_t rules) {
  ts_params p;
  ts_params_init(&p);
  p.rules = rules;
  ts_image* image = nullptr;
  EXPECT_EQ(ts_image_load_with(path.c_str(), &p, &image), TS_OK) << path;
  if (image == nullptr) return {};
  const uint8_t* px = ts_image_pixels(image);
  std::vector<uint8_t> plane(px, px + size_t(ts_image_width(image)) * ts_image_height(image));
  ts_image_free(image);
  return plane;
}

TEST(GrayPgm, LineageRulesKeepAGrayImageAsStored) {
  const std::string dir = TempDir("gray-ramp");
  std::vector<uint8_t> ramp(256);
  for (int v = 0; v < 256; ++v) ramp[v] = static_cast<uint8_t>(v);
  WriteGrayPng(dir + "/ramp.png", 16, 16, ramp);
  ASSERT_EQ(RunProgram({TOPOSWEEP_CLI, "gray", dir + "/ramp.png", "-o", dir + "/out.pgm"}).status,
            0);
  EXPECT_EQ(ReadFile(dir + "/out.pgm"), "P5\n16 16\n255\n" + std::string(ramp.begin(), ramp.end()));
  EXPECT_EQ(PlaneUnder(dir + "/ramp.png", TS_RULES_LINEAGE), ramp);
  // The host's tables merge some levels and move others (4 becomes 3).
  const std::vector<uint8_t> host = PlaneUnder(dir + "/ramp.png", TS_RULES_HOST);
  ASSERT_EQ(host.size(), ramp.size());
  EXPECT_EQ(host[4], 3);
  EXPECT_EQ(std::set<uint8_t>(host.begin(), host.end()).size(), 194u);
}

}  // namespace
}  // namespace toposweep
