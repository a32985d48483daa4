// The PGM that `gray -o` writes is read back, by the intake and by Netpbm.
#include <gtest/gtest.h>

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
  ASSERT_EQ(RunProgram({TOPOSWEEP_CLI, "gray", coins, "-o", pgm}).status, 0);
  // A gray image of the plane: each value v read as the pixel (v, v, v), as a gray PNG is.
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

}  // namespace
}  // namespace toposweep
