// The intake on arbitrary bytes, every decoder chosen by content: a decode
// either gives a complete plane or fails with an empty image, and decoding the
// same bytes again gives the same plane. Float samples, refused under the
// default high-byte mapping alone, are decoded under the stretch.
#include <cstdio>
#include <cstdlib>

#include "intake/intake.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "intake invariant broken: %s\n", what);
  std::abort();
}

// Big enough for every seed, small enough that one input decodes in
// milliseconds; larger declared sizes are refused from the header.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  toposweep::IntakeOptions options;
  options.max_pixels = kMaxPixels;
  toposweep::GrayImage image{3, 1, {1, 2, 3}};
  const toposweep::IntakeStatus status = toposweep::DecodeImageMemory(data, size, image, options);
  if (status == toposweep::IntakeStatus::kOk) {
    Require(image.width > 0 && image.height > 0, "a decoded image has pixels");
    Require(static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) <= kMaxPixels,
            "within the pixel limit");
    Require(
        image.plane.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height),
        "the plane is width x height bytes");
  } else {
    Require(image.width == 0 && image.height == 0 && image.plane.empty(),
            "a failed decode leaves an empty image");
  }
  toposweep::GrayImage again;
  Require(toposweep::DecodeImageMemory(data, size, again, options) == status,
          "the same status twice");
  Require(again.width == image.width && again.height == image.height && again.plane == image.plane,
          "the same plane twice");
  // Deep samples kept whole for a stretch, and one band: the same outcome and size.
  toposweep::IntakeOptions stretched = options;
  stretched.levels.mode = toposweep::LevelMode::kStretch;
  stretched.band = static_cast<toposweep::Band>(size % 4);
  toposweep::GrayImage mapped;
  const toposweep::IntakeStatus mapped_status =
      toposweep::DecodeImageMemory(data, size, mapped, stretched);
  Require(mapped.deep.samples.empty(), "no samples kept after the levels are made");
  if (image.reason == toposweep::kNoHighByteMapping) {
    Require(mapped_status == toposweep::IntakeStatus::kOk ||
                (mapped.width == 0 && mapped.plane.empty()),
            "floats decode under the stretch, or fail with an empty image");
    return 0;
  }
  Require(mapped_status == status, "the same status under another mapping and band");
  Require(mapped.width == image.width && mapped.height == image.height &&
              mapped.plane.size() == image.plane.size(),
          "the same size under another mapping and band");
  return 0;
}
