// The measurement table through the C API: closed forms on a rectangle, the
// image's own samples for intensities, calibration, the edge filter and the
// argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/support.h"
#include "toposweep/toposweep.h"

namespace {

// Runs small synthetic images through the C API and checks the measurement rows that come back,
// one row of doubles per object. A test paints a rectangle on a plain field or fills a patterned
// plane, wraps it as a ts_image, and passes it to Measure, which analyses it and copies the table
// out; Find then locates a row by its box corner and at reads a cell by column name. The image has
// to outlive the measuring, because intensities are read from it and not from the result, so each
// test frees its image last.
constexpr size_t kColumns = TS_MEASURE_COLUMN_COUNT;

// Looks a header up by linear search, so tests don't depend on column order. An unknown name
// records a failure but does not stop the test: it returns 0, a valid index, so the caller still
// reads inside the row.
size_t Column(const char* name) {
  for (size_t c = 0; c < ts_measure_column_count(); ++c)
    if (std::strcmp(ts_measure_column_name(c), name) == 0) return c;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// Rows lie one after another, kColumns cells each, so cell (row, column) is at row * kColumns +
// column.
struct Table {
  std::vector<double> rows;
  size_t count = 0;
  double at(size_t row, const char* name) const { return rows[row * kColumns + Column(name)]; }
  // The row of the object whose box starts at (x, y); count when none does.
  size_t Find(double x, double y) const {
    // Exact comparison of doubles works here because unscaled box corners are whole pixel
    // coordinates. Callers must check the result against count before passing it to at, since row
    // count lies past the end of rows.
    for (size_t i = 0; i < count; ++i)
      if (at(i, "bbox_min_x") == x && at(i, "bbox_min_y") == y) return i;
    return count;
  }
};

// Uses the same parameters for the analysis and the measuring, because some act on the first
// (exclude_border changes which objects exist) and some on the second (pixel_size scales the
// cells). The result is freed here; the image stays the caller's.
Table Measure(const ts_image* image, const ts_params& p) {
  ts_result* result = nullptr;
  EXPECT_EQ(ts_analyze_image(image, &p, &result), TS_OK);
  Table t;
  // A null buffer of size 0 asks only for the number of objects, which then sizes the table.
  t.count = ts_result_objects(result, nullptr, 0);
  t.rows.resize(t.count * kColumns);
  EXPECT_EQ(ts_result_measure(result, image, &p, t.rows.data(), t.rows.size()), TS_OK);
  ts_result_free(result);
  return t;
}

// A w x h field of `field` samples with a rectangle of `inside + k` (k = 0, 1,
// ... in row order) at (x0, y0), of rw x rh.
template <typename T>
std::vector<T> Rectangle(int w, int h, int x0, int y0, int rw, int rh, T field, T inside, T step) {
  std::vector<T> s(static_cast<size_t>(w) * h, field);
  // The value advances once per painted pixel, not per row, so a 4 x 4 rectangle from 1000 with
  // step 1 holds 1000 to 1015. The cast back to T is needed because small integer types are added
  // as int.
  T v = inside;
  for (int y = y0; y < y0 + rh; ++y)
    for (int x = x0; x < x0 + rw; ++x, v = static_cast<T>(v + step)) s[y * w + x] = v;
  return s;
}

TEST(Measure, ColumnListIsTheHeadersAndEndsPastTheLast) {
  // Fatal on a mismatch, because the compile-time count is the row stride everywhere else in these
  // tests.
  ASSERT_EQ(ts_measure_column_count(), kColumns);
  EXPECT_STREQ(ts_measure_column_name(0), "object");
  EXPECT_STREQ(ts_measure_column_name(kColumns - 1), "touches_border");
  EXPECT_EQ(ts_measure_column_name(kColumns), nullptr);
  // The mark for "no such column" is -1 because 0 is a real scale, that of centroid_x.
  EXPECT_EQ(ts_measure_column_scale(kColumns), -1);
  EXPECT_EQ(ts_measure_column_form(kColumns), -1);
  // The scale is the power of the pixel size that a column is multiplied by: 2 for areas, 1 for
  // lengths, 0 for values left alone.
  EXPECT_EQ(ts_measure_column_scale(Column("area")), 2);
  EXPECT_EQ(ts_measure_column_scale(Column("perimeter")), 1);
  EXPECT_EQ(ts_measure_column_scale(Column("centroid_x")), 0);
  EXPECT_EQ(ts_measure_column_form(Column("kind")), TS_COLUMN_KIND);
}

// With a 6 x 4 rectangle at (5, 3) the box ends at (11, 7), one past the last pixel, the centroid
// is (7.5, 4.5) and the perimeter 2 * 10 - 4 = 16. The axes are four standard deviations of the
// pixel coordinates, where n consecutive integers have variance (n * n - 1) / 12: 4 * sqrt(35 /
// 12), about 6.83, and 4 * sqrt(15 / 12), about 4.47. The orientation is compared by magnitude, as
// plus and minus a quarter turn are the same axis.
TEST(Measure, RectangleHasItsClosedForms) {
  const int w = 20, h = 12, rw = 6, rh = 4;
  const std::vector<uint8_t> plane = Rectangle<uint8_t>(w, h, 5, 3, rw, rh, 200, 10, 0);
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_gray(plane.data(), w, h, &image), TS_OK);
  ts_params p;
  ts_params_init(&p);
  const Table t = Measure(image, p);
  const size_t i = t.Find(5, 3);
  ASSERT_LT(i, t.count);
  const double pi = std::acos(-1.0);
  const struct {
    const char* name;
    double value;
  } expected[] = {
      {"object", static_cast<double>(i + 1)},
      {"kind", 0},
      {"area", rw * rh},
      {"bbox_max_x", 5 + rw},
      {"bbox_max_y", 3 + rh},
      {"centroid_x", 5 + (rw - 1) / 2.0},
      {"centroid_y", 3 + (rh - 1) / 2.0},
      // Every border pixel of a rectangle has two border pixels beside it and
      // none on a diagonal: weight 1 each.
      {"perimeter", 2 * (rw + rh) - 4},
      {"solidity", 1},
      // Between the side mid-points of opposite corner pixels.
      {"feret_diameter_max", std::sqrt((rh - 1) * (rh - 1) + rw * rw)},
      {"axis_major_length", 4 * std::sqrt((rw * rw - 1) / 12.0)},
      {"axis_minor_length", 4 * std::sqrt((rh * rh - 1) / 12.0)},
      {"eccentricity", std::sqrt(1 - (rh * rh - 1.0) / (rw * rw - 1.0))},
      {"intensity_mean", 10},
      {"intensity_std", 0},
      {"intensity_sum", 10 * rw * rh},
      {"touches_border", 0},
  };
  // The tolerance absorbs rounding in the square roots; the name in the message tells which column
  // failed.
  for (const auto& e : expected) EXPECT_NEAR(t.at(i, e.name), e.value, 1e-12) << e.name;
  // The major axis runs along the rows: a quarter turn from the row axis.
  EXPECT_NEAR(std::fabs(t.at(i, "orientation")), pi / 2, 1e-12);
  ts_image_free(image);
}

// The analysis runs on an 8-bit plane, which cannot hold values such as 1000 or -8, so these
// expectations can be met only by reading the original samples.
TEST(Measure, IntensitiesAreTheSamplesAsStored) {
  const int w = 16, h = 10, side = 4;
  ts_params p;
  ts_params_init(&p);
  p.levels = TS_LEVELS_STRETCH;
  const std::vector<uint16_t> words = Rectangle<uint16_t>(w, h, 6, 3, side, side, 60000, 1000, 1);
  const std::vector<float> floats = Rectangle<float>(w, h, 6, 3, side, side, 9.0f, 0.5f, 0.0001f);
  const std::vector<double> doubles = Rectangle<double>(w, h, 6, 3, side, side, -1.0, -8.0, 0.0005);
  const struct {
    const void* samples;
    int32_t type;
  } cases[] = {
      {words.data(), TS_SAMPLES_UINT16},
      {floats.data(), TS_SAMPLES_FLOAT32},
      {doubles.data(), TS_SAMPLES_FLOAT64},
  };
  for (const auto& c : cases) {
    // The expected values are read back from the sample vectors and not computed from start and
    // step, since repeated addition of 0.0001f gathers rounding errors.
    std::vector<double> values;
    for (int y = 3; y < 3 + side; ++y) {
      for (int x = 6; x < 6 + side; ++x) {
        const size_t k = static_cast<size_t>(y) * w + x;
        values.push_back(c.type == TS_SAMPLES_UINT16    ? words[k]
                         : c.type == TS_SAMPLES_FLOAT32 ? floats[k]
                                                        : doubles[k]);
      }
    }
    double sum = 0, squares = 0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    for (double v : values) squares += (v - mean) * (v - mean);
    ts_image* image = nullptr;
    ASSERT_EQ(ts_image_from_samples(c.samples, c.type, w, h, 0, &p, &image), TS_OK);
    const Table t = Measure(image, p);
    const size_t i = t.Find(6, 3);
    ASSERT_LT(i, t.count) << c.type;
    EXPECT_EQ(t.at(i, "area"), side * side) << c.type;
    // The step is positive, so in row order the first sample is the minimum and the last the
    // maximum.
    EXPECT_DOUBLE_EQ(t.at(i, "intensity_min"), values.front()) << c.type;
    EXPECT_DOUBLE_EQ(t.at(i, "intensity_max"), values.back()) << c.type;
    EXPECT_NEAR(t.at(i, "intensity_sum"), sum, 1e-9) << c.type;
    EXPECT_NEAR(t.at(i, "intensity_mean"), mean, 1e-9) << c.type;
    // Divides by the number of pixels, not by one less: the standard deviation is that of the
    // whole object, not a sample estimate.
    EXPECT_NEAR(t.at(i, "intensity_std"), std::sqrt(squares / values.size()), 1e-9) << c.type;
    ts_image_free(image);
  }
}

TEST(Measure, AGrayFileIsMeasuredInItsStoredValues) {
  // The gray tables make 3 of 4 and 7 of 6; the measurements keep 4 and 6.
  const int w = 14, h = 9;
  // Two dark patches on a field of 250: 4 x 4 pixels of value 4 at (2, 2), and 3 x 3 of value 6 at
  // (9, 3).
  std::vector<uint8_t> plane = Rectangle<uint8_t>(w, h, 2, 2, 4, 4, 250, 4, 0);
  for (int y = 3; y < 6; ++y)
    for (int x = 9; x < 12; ++x) plane[y * w + x] = 6;
  const std::string path = toposweep::testing::TempDir("measure-gray") + "/g.png";
  toposweep::testing::WriteGrayPng(path, w, h, plane);
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_load(path.c_str(), 0, &image), TS_OK);
  // These two checks give the test its meaning: if loading left the levels unchanged, measuring
  // the plane and measuring the stored values would give the same numbers.
  ASSERT_EQ(ts_image_pixels(image)[3 * w + 3], 3) << "the plane has the tables' levels";
  ASSERT_EQ(ts_image_pixels(image)[3 * w + 9], 7);
  ts_params p;
  ts_params_init(&p);
  const Table t = Measure(image, p);
  const size_t i = t.Find(2, 2);
  ASSERT_LT(i, t.count);
  EXPECT_EQ(t.at(i, "area"), 16);
  EXPECT_EQ(t.at(i, "intensity_min"), 4);
  EXPECT_EQ(t.at(i, "intensity_max"), 4);
  EXPECT_EQ(t.at(i, "intensity_sum"), 16 * 4);
  const size_t k = t.Find(9, 3);
  ASSERT_LT(k, t.count);
  EXPECT_EQ(t.at(k, "intensity_mean"), 6);
  ts_image_free(image);
}

TEST(Measure, PixelSizeScalesLengthsAndAreasOnly) {
  const std::vector<uint8_t> plane = Rectangle<uint8_t>(30, 20, 4, 5, 9, 7, 220, 30, 0);
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_gray(plane.data(), 30, 20, &image), TS_OK);
  ts_params p;
  ts_params_init(&p);
  const Table plain = Measure(image, p);
  p.pixel_size = 0.25;
  const Table scaled = Measure(image, p);
  // Must hold before the cells are compared by position, since the loop indexes both tables with
  // one k.
  ASSERT_EQ(plain.count, scaled.count);
  for (size_t k = 0; k < plain.rows.size(); ++k) {
    // For a pixel size of 0.25 the factors are 0.0625 for areas, 0.25 for lengths and 1 for the
    // rest, so the area of 9 * 7 = 63 pixels becomes 3.9375.
    const double factor = std::pow(0.25, ts_measure_column_scale(k % kColumns));
    // A NaN never equals itself, so cells without a value are checked for being NaN in both
    // tables.
    if (std::isnan(plain.rows[k])) {
      EXPECT_TRUE(std::isnan(scaled.rows[k])) << ts_measure_column_name(k % kColumns);
    } else {
      EXPECT_DOUBLE_EQ(scaled.rows[k], plain.rows[k] * factor)
          << ts_measure_column_name(k % kColumns);
    }
  }
  ts_image_free(image);
}

TEST(Measure, ExcludeBorderDropsTheObjectsOnTheEdge) {
  // One rectangle inside, one on the left edge, one in the bottom row.
  const int w = 24, h = 16;
  std::vector<uint8_t> plane = Rectangle<uint8_t>(w, h, 8, 4, 5, 5, 230, 20, 0);
  // The left patch is two pixels wide over rows 2 to 5, so its box starts at (0, 2); the one
  // painted next starts at (15, 15) in the last row.
  for (int y = 2; y < 6; ++y) plane[y * w] = plane[y * w + 1] = 20;
  for (int x = 15; x < 20; ++x) plane[(h - 1) * w + x] = 20;
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_gray(plane.data(), w, h, &image), TS_OK);
  ts_params p;
  ts_params_init(&p);
  const Table every = Measure(image, p);
  p.exclude_border = 1;
  const Table inner = Measure(image, p);
  EXPECT_LT(every.Find(0, 2), every.count);
  EXPECT_LT(every.Find(15, h - 1), every.count);
  EXPECT_EQ(every.at(every.Find(0, 2), "touches_border"), 1);
  ASSERT_LT(inner.Find(8, 4), inner.count);
  // Find returning count means that no row has this corner: the object is gone.
  EXPECT_EQ(inner.Find(0, 2), inner.count);
  EXPECT_EQ(inner.Find(15, h - 1), inner.count);
  // Counting every touching row, not just the two painted patches, shows that the filter drops
  // exactly the flagged objects and keeps the others.
  size_t touching = 0;
  for (size_t i = 0; i < every.count; ++i) touching += every.at(i, "touches_border") != 0;
  EXPECT_EQ(inner.count, every.count - touching);
  for (size_t i = 0; i < inner.count; ++i) EXPECT_EQ(inner.at(i, "touches_border"), 0);
  ts_image_free(image);
}

TEST(Measure, RangesAreSlicesOfTheWholeTable) {
  std::vector<uint8_t> plane(40 * 30);
  // A fixed pattern instead of random numbers: 251 is prime and does not divide 7919, so any 251
  // consecutive pixels have different values, which yields many small objects.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>((i * 7919) % 251);
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_gray(plane.data(), 40, 30, &image), TS_OK);
  ts_params p;
  ts_params_init(&p);
  p.threads = 3;
  const Table whole = Measure(image, p);
  // More than 20 objects guarantee that the slices from 0 and 1 are full ones of 17 rows, and that
  // the starts computed from the count are valid.
  ASSERT_GT(whole.count, 20u);
  ts_result* result = nullptr;
  // The slices come from a second analysis, not the one inside Measure, so the exact comparison
  // also needs both runs to give the same objects in the same order, here with three threads.
  ASSERT_EQ(ts_analyze_image(image, &p, &result), TS_OK);
  for (const size_t first : {size_t{0}, size_t{1}, whole.count / 2, whole.count - 1}) {
    // Filled with -1 so that a write beyond the rows due can be seen.
    std::vector<double> part(17 * kColumns, -1);
    ASSERT_EQ(ts_result_measure_range(result, image, &p, first, 17, part.data(), part.size()),
              TS_OK);
    // A slice is cut off at the last object: starting at count - 1 it has one row, and the cell
    // after it must still be -1.
    const size_t n = std::min<size_t>(17, whole.count - first);
    for (size_t k = 0; k < n * kColumns; ++k) {
      const double expected = whole.rows[first * kColumns + k];
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(part[k]));
      } else {
        EXPECT_EQ(part[k], expected) << first << " " << k;
      }
    }
    if (n < 17) {
      EXPECT_EQ(part[n * kColumns], -1) << "nothing past the last object";
    }
  }
  double none = 0;
  // Starting exactly at the count is a valid empty range and needs no room, even though 5 rows are
  // asked for; one further is an error.
  EXPECT_EQ(ts_result_measure_range(result, image, &p, whole.count, 5, &none, 0), TS_OK);
  EXPECT_EQ(ts_result_measure_range(result, image, &p, whole.count + 1, 1, &none, 0),
            TS_ERR_INVALID_ARGUMENT);
  ts_result_free(result);
  ts_image_free(image);
}

TEST(Measure, BadArgumentsAreRefused) {
  const std::vector<uint8_t> plane = Rectangle<uint8_t>(12, 8, 3, 2, 4, 3, 200, 0, 0);
  const std::vector<uint8_t> other(13 * 8, 0);
  ts_image *image = nullptr, *wrong_size = nullptr;
  ASSERT_EQ(ts_image_from_gray(plane.data(), 12, 8, &image), TS_OK);
  ASSERT_EQ(ts_image_from_gray(other.data(), 13, 8, &wrong_size), TS_OK);
  ts_result* result = nullptr;
  ASSERT_EQ(ts_analyze_image(image, nullptr, &result), TS_OK);
  const size_t n = ts_result_objects(result, nullptr, 0);
  ASSERT_GT(n, 0u);
  // Exactly the room needed, so that size() - 1 below is the smallest possible shortage.
  std::vector<double> rows(n * kColumns);
  ts_params p;
  ts_params_init(&p);
  // Null parameters are accepted, unlike a null result, image or buffer.
  EXPECT_EQ(ts_result_measure(result, image, nullptr, rows.data(), rows.size()), TS_OK);
  EXPECT_EQ(ts_result_measure(nullptr, image, &p, rows.data(), rows.size()),
            TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ts_result_measure(result, nullptr, &p, rows.data(), rows.size()),
            TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ts_result_measure(result, image, &p, nullptr, rows.size()), TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ts_result_measure(result, image, &p, rows.data(), rows.size() - 1),
            TS_ERR_INVALID_ARGUMENT);
  // The image must have the size of the plane analysed: 13 x 8 does not match a result from 12 x
  // 8.
  EXPECT_EQ(ts_result_measure(result, wrong_size, &p, rows.data(), rows.size()),
            TS_ERR_INVALID_ARGUMENT);
  // Both entry points must refuse the same bad pixel sizes, and a refused analysis leaves the
  // output pointer null.
  for (const double bad : {-1.0, double{NAN}, double{INFINITY}}) {
    p.pixel_size = bad;
    EXPECT_EQ(ts_result_measure(result, image, &p, rows.data(), rows.size()),
              TS_ERR_INVALID_ARGUMENT)
        << bad;
    ts_result* refused = nullptr;
    EXPECT_EQ(ts_analyze_image(image, &p, &refused), TS_ERR_INVALID_ARGUMENT) << bad;
    EXPECT_EQ(refused, nullptr);
  }
  // An image made from bare gray samples carries no calibration, reported as a pixel size of 0.
  EXPECT_EQ(ts_image_pixel_size(image), 0);
  EXPECT_STREQ(ts_image_unit(image), "");
  EXPECT_STREQ(ts_image_unit(nullptr), "");
  ts_result_free(result);
  ts_image_free(image);
  ts_image_free(wrong_size);
}

}  // namespace
