// Intake by region: a 4096 x 4096 RGB BigTIFF in 256 x 256 deflated tiles, decoded whole
// against read by regions that cover it (1024 and 512 pixels square) and one region alone.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "intake/intake.h"
#include "intake/region.h"

namespace {

// Measures reading of one generated tiled image three ways: a whole decode, a grid of regions
// through one reader, and a single region with its own opening. main writes the image to a fresh
// temporary directory and stores its path in g_path before running the benchmarks, which all read
// that path. The two full-coverage benchmarks count pixels as items, so their rates compare
// directly.
constexpr int kSide = 4096, kTile = 256;
std::string g_path;

bool WriteTiledBigTiff(const std::string& path) {
  // The deleter closes the file on every return; the strips of work after this rely on the handle
  // staying open until then.
  std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "w8"), TIFFClose);
  if (!t) return false;
  TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t.get(), TIFFTAG_ZIPQUALITY, 3);
  TIFFSetField(t.get(), TIFFTAG_TILEWIDTH, kTile);
  TIFFSetField(t.get(), TIFFTAG_TILELENGTH, kTile);
  std::vector<uint8_t> tile(size_t{kTile} * kTile * 3);
  uint32_t noise = 1;
  for (int y = 0; y < kSide; y += kTile) {
    for (int x = 0; x < kSide; x += kTile) {
      for (int r = 0; r < kTile; ++r) {
        for (int c = 0; c < kTile * 3; ++c) {
          // Unsigned arithmetic wraps, and the fixed seed gives the same pixels on every run. The
          // top three bits add 0 to 7 to a slow gradient, so the tiles don't deflate to almost
          // nothing.
          noise = noise * 1664525u + 1013904223u;
          const int v = ((x + c / 3) * (c % 3 + 1) + (y + r)) / 24 + int(noise >> 29);
          // The sum can pass 255 (blue at the far corner reaches 16380 / 24 = 682 before noise),
          // so the cast keeps it modulo 256.
          tile[size_t(r) * kTile * 3 + c] = static_cast<uint8_t>(v);
        }
      }
      if (TIFFWriteTile(t.get(), tile.data(), x, y, 0, 0) < 0) return false;
    }
  }
  return true;
}

void BM_WholeDecode(benchmark::State& state) {
  for (auto _ : state) {
    toposweep::GrayImage img;
    if (toposweep::ImageIntake(g_path.c_str(), img) != toposweep::IntakeStatus::kOk) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(img.plane.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

// Regions of range(0) pixels square covering the image, read one after the other.
void BM_RegionsCovering(benchmark::State& state) {
  const auto side = static_cast<uint32_t>(state.range(0));
  // Opened before the timed loop, so the cost of opening is left out and every pass shares one
  // reader.
  std::unique_ptr<toposweep::RegionReader> reader;
  std::string reason;
  if (toposweep::OpenRegionReader(g_path.c_str(), {}, reader, reason) !=
      toposweep::IntakeStatus::kOk) {
    state.SkipWithError(reason.c_str());
    return;
  }
  std::vector<uint8_t> gray(size_t{side} * side);
  for (auto _ : state) {
    // The side must divide kSide, or the last regions would pass the edge: 1024 gives 16 reads a
    // pass, 512 gives 64.
    for (uint32_t y = 0; y < kSide; y += side) {
      for (uint32_t x = 0; x < kSide; x += side) {
        toposweep::LevelsUsed levels;
        reader->Read({x, y, side, side}, gray.data(), levels, reason);
        benchmark::DoNotOptimize(gray.data());
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

// One region of 512 x 512 across four tiles at the centre, the reader opened each time.
void BM_OneRegion(benchmark::State& state) {
  std::vector<uint8_t> gray(512 * 512);
  for (auto _ : state) {
    std::unique_ptr<toposweep::RegionReader> reader;
    std::string reason;
    toposweep::LevelsUsed levels;
    if (toposweep::OpenRegionReader(g_path.c_str(), {}, reader, reason) !=
            toposweep::IntakeStatus::kOk ||
        reader->Read({1920, 1920, 512, 512}, gray.data(), levels, reason) !=
            toposweep::IntakeStatus::kOk) {
      state.SkipWithError(reason.c_str());
      return;
    }
    benchmark::DoNotOptimize(gray.data());
  }
}

BENCHMARK(BM_WholeDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegionsCovering)->Arg(1024)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRegion)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/toposweep-region-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_path = std::string(dir) + "/tiled.tif";
  if (!WriteTiledBigTiff(g_path)) {
    std::fprintf(stderr, "cannot write %s\n", g_path.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(g_path.c_str());
  // rmdir removes only an empty directory, so the image goes first.
  rmdir(dir);
  return 0;
}
