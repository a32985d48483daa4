// Image intake (decode, draw over black, gray, plane) against the bare library decode of the
// same file, on a 4096 x 4096 RGB PNG and a 4096 x 4096 16-bit RGB TIFF written at start.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "intake/intake.h"

namespace {

// Times the library's image intake against plain libpng and libtiff decoding of the same two
// files. The program's start writes a PNG and a TIFF from one synthetic pattern into a per-process
// temporary directory and puts their paths in two globals, which the benchmark functions read, so
// both must be set before the benchmarks run. A custom reporter keeps one time per benchmark
// function as results arrive. After the run it pairs intake with bare decode by name, prints the
// relative overhead, and the directory is removed.
constexpr int kSide = 4096;
std::string g_png, g_tiff;

// Deterministic content that compresses like a photograph: gradients, a soft ring pattern
// and a little noise.
uint16_t Sample(int x, int y, int c, uint32_t& noise) {
  // The state advances once per sample, so the content depends on the call order. Both writers
  // start at 1 and go by row, column, channel, which makes each PNG byte the high byte of the
  // matching TIFF sample.
  noise = noise * 1664525u + 1013904223u;
  const int ring = ((x - 2048) * (x - 2048) + (y - 1500) * (y - 1500)) >> 12;
  // The gradient reaches 4 * 4095 / 3 = 5460, the ring 255 * 8 = 2040 and the noise 15, so v is at
  // most 7515 and v * 7 at most 52605: the mask below never cuts anything. At x = 2048, y = 1500,
  // c = 0 the ring is 0 and v is 2182 plus noise.
  const int v = (x * (c + 1) + y * (3 - c)) / 3 + (ring & 255) * 8 + int(noise >> 28);
  return static_cast<uint16_t>((v * 7) & 0xFFFF);
}

bool WritePng(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(kSide * 3);
  uint32_t noise = 1;
  // libpng reports errors by jumping back here. The row vector is built before this point, so the
  // jump skips no destructor and the early return still frees it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 3);  // quick to write; inflating costs about the same
  png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      for (int c = 0; c < 3; ++c)
        row[3 * x + c] = static_cast<uint8_t>(Sample(x, y, c, noise) >> 8);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so its result counts as part of the
  // write.
  return std::fclose(f) == 0;
}

bool WriteTiff(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Must come before the predictor and quality fields: libtiff knows those tags only once the
  // codec is chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ZIPQUALITY, 3);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint16_t> row(kSide * 3);
  uint32_t noise = 1;
  bool ok = true;
  for (int y = 0; y < kSide && ok; ++y) {
    for (int x = 0; x < kSide; ++x) {
      for (int c = 0; c < 3; ++c) row[3 * x + c] = Sample(x, y, c, noise);
    }
    // A negative return ends the loop through ok, and the file is still closed below.
    ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
  }
  TIFFClose(t);
  return ok;
}

void BM_PngIntake(benchmark::State& state) {
  for (auto _ : state) {
    // Made anew in each iteration, so allocating and freeing the plane is part of the measured
    // time.
    toposweep::GrayImage img;
    if (toposweep::ImageIntake(g_png.c_str(), img) != toposweep::IntakeStatus::kOk) {
      state.SkipWithError("intake failed");
    }
    benchmark::DoNotOptimize(img.plane.data());
  }
}

// libpng alone: every row decoded to RGB into one row buffer.
void BM_PngBareDecode(benchmark::State& state) {
  std::vector<uint8_t> row(kSide * 3);
  for (auto _ : state) {
    FILE* f = std::fopen(g_png.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Every read struct has its own jump buffer, so this is set again in each iteration. After an
    // error control falls through to the same cleanup as a good decode.
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
    } else {
      png_init_io(png, f);
      png_read_info(png, info);
      for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
        png_read_row(png, row.data(), nullptr);
      }
      benchmark::DoNotOptimize(row.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
  }
}

void BM_TiffIntake(benchmark::State& state) {
  for (auto _ : state) {
    toposweep::GrayImage img;
    if (toposweep::ImageIntake(g_tiff.c_str(), img) != toposweep::IntakeStatus::kOk) {
      state.SkipWithError("intake failed");
    }
    benchmark::DoNotOptimize(img.plane.data());
  }
}

// libtiff alone: every row decoded to its 16-bit samples into one row buffer.
void BM_TiffBareDecode(benchmark::State& state) {
  for (auto _ : state) {
    TIFF* t = TIFFOpen(g_tiff.c_str(), "r");
    // One row is 4096 * 3 samples of 2 bytes, 24576 bytes.
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    // Rows go in ascending order, since a compressed strip can only be decoded from its start.
    for (uint32_t y = 0; y < kSide; ++y) TIFFReadScanline(t, row.data(), y, 0);
    benchmark::DoNotOptimize(row.data());
    TIFFClose(t);
  }
}

// The reporter finds results by these function names, and its "ms" labels rely on the millisecond
// unit set here.
BENCHMARK(BM_PngIntake)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngBareDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffIntake)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffBareDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then the intake's overhead over each bare decode.
class OverheadReporter : public benchmark::ConsoleReporter {
 public:
  OverheadReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Medians when repeated, else the single run.
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      // A single run is stored only if the name has no time yet; a median replaces whatever is
      // there, and other aggregates such as the mean are passed over.
      if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median" : !times_.count(name)) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
  }
  void PrintOverheads() const {
    for (const char* format : {"Png", "Tiff"}) {
      const std::string name = format;
      const auto intake = times_.find("BM_" + name + "Intake");
      const auto bare = times_.find("BM_" + name + "BareDecode");
      // A command-line filter can leave out either half of a pair; that format then gets no line.
      if (intake == times_.end() || bare == times_.end() || bare->second <= 0) continue;
      std::printf("%s: intake %.1f ms, bare decode %.1f ms, overhead %.1f%%\n", format,
                  intake->second, bare->second, 100.0 * (intake->second / bare->second - 1));
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The process id keeps runs at the same time from overwriting each other's images.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("toposweep_intake_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  g_png = (dir / "rgb8.png").string();
  g_tiff = (dir / "rgb16.tif").string();
  if (!WritePng(g_png) || !WriteTiff(g_tiff)) {
    std::fprintf(stderr, "cannot write the benchmark images in %s\n", dir.c_str());
    return 1;
  }
  std::printf("PNG %ju bytes, TIFF %ju bytes\n", std::uintmax_t(std::filesystem::file_size(g_png)),
              std::uintmax_t(std::filesystem::file_size(g_tiff)));
  OverheadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintOverheads();
  std::filesystem::remove_all(dir);
  benchmark::Shutdown();
  return 0;
}
