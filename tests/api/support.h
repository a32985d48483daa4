// Fixtures for the analysis tests: PNG files, child processes, file reading.
#pragma once

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/child.h"

namespace toposweep::testing {

// The folders TempDir made in this process, removed when it exits, so that
// test runs leave nothing behind; TOPOSWEEP_KEEP_TEST_FILES keeps them.
struct TempDirs {
  std::vector<std::filesystem::path> made;
  ~TempDirs() {
    if (std::getenv("TOPOSWEEP_KEEP_TEST_FILES") != nullptr) return;
    std::error_code ignored;
    for (const auto& dir : made) std::filesystem::remove_all(dir, ignored);
  }
};

inline std::string TempDir(const std::string& name) {
  static TempDirs dirs;
  auto dir = std::filesystem::temp_directory_path() /
             ("toposweep-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  dirs.made.push_back(dir);
  return dir.string();
}

// Writes an 8-bit gray PNG.
inline void WriteGrayPng(const std::string& path, int w, int h, const std::vector<uint8_t>& px) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < h; ++r) png_write_row(png, px.data() + static_cast<size_t>(r) * w);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<long long> Lines(const std::string& text) {
  std::vector<long long> values;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    values.push_back(std::stoll(text.substr(at, end - at)));
    at = end + 2;
  }
  return values;
}

struct ChildRun {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
};

// Runs a program with arguments, standard input closed, capturing standard
// output; `address_limit` bytes of address space when not 0.
inline ChildRun RunProgram(const std::vector<std::string>& argv, size_t address_limit = 0) {
  ChildLimits limits;
  limits.address_space = address_limit;
  ChildResult r = RunChild(argv, limits);
  return {r.status, std::move(r.out)};
}

}  // namespace toposweep::testing
