// The real sample images decode to their sizes and to the gray their libraries give.
#include <gtest/gtest.h>
#include <png.h>

#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

std::string Sample(const char* name) {
  return std::string(TOPOSWEEP_DATA_DIR) + "/" + name;
}

// libpng's simplified reader, as 8-bit gray.
std::vector<uint8_t> PngGray(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // A failed read returns an empty vector, which cannot equal a plane already asserted to hold
  // width times height pixels, so a libpng failure shows as a mismatch.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> v(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, v.data(), 0, nullptr)) return {};
  // Each gray goes in as equal red, green and blue, so any rounding in the reference conversion is
  // part of the expected value too.
  for (uint8_t& g : v) g = testing::ReferenceGray(g, g, g);
  return v;
}

TEST(SampleImages, DecodeToTheirSizesAndValues) {
  struct Case {
    const char* name;
    int width, height;
  };
  for (const Case& c : {Case{"coins.png", 384, 303}, Case{"cell.png", 550, 660},
                        Case{"hubble_deep_field.jpg", 1000, 872}}) {
    SCOPED_TRACE(c.name);
    const std::string path = Sample(c.name);
    GrayImage img;
    ASSERT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
    ASSERT_EQ(img.plane.size(), size_t(c.width) * c.height);
    // Names ending in .png are checked against libpng and the rest as JPEG, so a sample in another
    // format needs its own branch here.
    const std::vector<uint8_t> expected =
        path.ends_with(".png")
            ? PngGray(path)
            : testing::Expected(testing::DecodeJpegSamples(testing::ReadBytes(path)));
    EXPECT_EQ(img.plane, expected);
  }
}

}  // namespace
}  // namespace toposweep
