// `toposweep batch`: expands the inputs, analyses the images on a pool of threads
// through the re-entrant API, and writes each image's result files, CSV and a
// completion marker (last, atomically) into a folder of its own, then one summary.
#include "batch.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "exit_codes.h"
#include "outputs.h"
#include "toposweep/toposweep.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr char kMarker[] = "complete";

// One image to analyse: where it is and the name of its output folder.
struct Item {
  std::string path;
  std::string name;
  std::string error;  // set when the input itself could not be expanded
};

enum class Outcome { kAnalysed, kSkipped, kReadFailed, kWriteFailed };

// What the summary shows for one image, and what its marker records.
struct Record {
  Outcome outcome = Outcome::kReadFailed;
  std::string reason;
  int32_t width = 0, height = 0, components = 0, holes = 0;
  size_t objects = 0, dark = 0;
};

bool IsImageName(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* e : {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".gif", ".webp", ".bmp"})
    if (ext == e) return true;
  return false;
}

// A folder's image files (by their extension), sorted by name.
std::vector<std::string> FolderImages(const fs::path& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec) && IsImageName(entry.path()) &&
        entry.path().filename().string()[0] != '.')
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> GlobMatches(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t g{};
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
  }
  globfree(&g);
  return out;
}

// Files, folders and globs to a list of images, each once, with distinct names.
std::vector<Item> Expand(const std::vector<std::string>& inputs) {
  std::vector<Item> items;
  std::set<std::string> seen, names;
  auto add = [&](const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    if (!seen.insert(ec ? path : canonical.string()).second) return;
    std::string base = fs::path(path).filename().string(), name = base;
    for (int n = 2; !names.insert(name).second; ++n) name = base + "-" + std::to_string(n);
    items.push_back({path, name, ""});
  };
  for (const std::string& input : inputs) {
    std::error_code ec;
    std::vector<std::string> paths{input};
    if (!fs::exists(input, ec) && input.find_first_of("*?[") != std::string::npos) {
      paths = GlobMatches(input);
      if (paths.empty()) items.push_back({input, "", "no file matches"});
    }
    for (const std::string& path : paths) {
      if (fs::is_directory(path, ec)) {
        for (const std::string& file : FolderImages(path)) add(file);
      } else {
        add(path);
      }
    }
  }
  return items;
}

// What identifies one analysis: the image file as it is now, the filters, the levels and band.
std::string Identity(const std::string& path, const ts_params& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  const auto size = fs::file_size(path, ec);
  const auto mtime = fs::last_write_time(path, ec).time_since_epoch().count();
  std::ostringstream s;
  s << "image=" << abs.string() << "\nsize=" << size << "\nmtime=" << mtime
    << "\nfilters=" << p.min_area << "," << p.min_lifetime << "," << p.roundness_limit << ","
    << p.min_volume << "\n";
  // Only where they differ from their defaults, so that folders made without
  // them stay complete.
  if (p.outline_at != TS_OUTLINE_START) s << "outline_at=" << p.outline_at << "\n";
  if (p.outermost != 0) s << "outermost=1\n";
  if (p.levels != TS_LEVELS_AUTO || p.band != TS_BAND_GRAY)
    s << "levels=" << p.levels << "," << p.levels_low << "," << p.levels_high << "\nband=" << p.band
      << "\n";
  return s.str();
}

std::string MarkerText(const std::string& identity, const Record& r) {
  std::ostringstream s;
  s << identity << "width=" << r.width << "\nheight=" << r.height << "\ncomponents=" << r.components
    << "\nholes=" << r.holes << "\nobjects=" << r.objects << "\ndark=" << r.dark << "\n";
  return s.str();
}

const char* const kOutputs[] = {"table.txt", "contours.txt", "objects.csv"};

// True, with the counts filled in, when the folder holds the complete outputs of
// this very analysis.
bool AlreadyComplete(const fs::path& folder, const std::string& identity, Record* r) {
  std::ifstream in(folder / kMarker, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string marker = text.str();
  if (!in || marker.compare(0, identity.size(), identity) != 0) return false;
  std::error_code ec;
  for (const char* name : kOutputs)
    if (!fs::is_regular_file(folder / name, ec)) return false;
  std::istringstream lines(marker.substr(identity.size()));
  std::string line;
  int found = 0;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq);
    long long v = 0;
    if (!ParseInteger(line.substr(eq + 1), 0, LLONG_MAX, &v)) return false;
    if (key == "width")
      r->width = static_cast<int32_t>(v);
    else if (key == "height")
      r->height = static_cast<int32_t>(v);
    else if (key == "components")
      r->components = static_cast<int32_t>(v);
    else if (key == "holes")
      r->holes = static_cast<int32_t>(v);
    else if (key == "objects")
      r->objects = static_cast<size_t>(v);
    else if (key == "dark")
      r->dark = static_cast<size_t>(v);
    else
      return false;
    ++found;
  }
  return found == 6;
}

// Analyses one image into its folder, on the thread's analyser when it has
// one; the marker goes last, so a folder without one is never taken as done.
Record Process(const Item& item, const fs::path& folder, const ts_params& params,
               ts_analyzer* analyzer) {
  Record r;
  const std::string identity = Identity(item.path, params);
  if (AlreadyComplete(folder, identity, &r)) {
    r.outcome = Outcome::kSkipped;
    return r;
  }
  std::error_code ec;
  fs::remove(folder / kMarker, ec);
  ts_result* result = nullptr;
  const ts_status s = analyzer
                          ? ts_analyzer_analyze_file(analyzer, item.path.c_str(), &params, &result)
                          : ts_analyze_file(item.path.c_str(), &params, &result);
  if (s != TS_OK) {
    r.reason = ts_status_text(s);
    return r;
  }
  r.width = ts_result_width(result);
  r.height = ts_result_height(result);
  r.components = ts_result_components(result);
  r.holes = ts_result_holes(result);
  std::vector<ts_object> objects(ts_result_objects(result, nullptr, 0));
  ts_result_objects(result, objects.data(), objects.size());
  r.objects = objects.size();
  for (const ts_object& o : objects) r.dark += o.dim == 0;
  r.outcome = Outcome::kWriteFailed;
  fs::create_directories(folder, ec);
  const std::string table = (folder / kOutputs[0]).string();
  const std::string contours = (folder / kOutputs[1]).string();
  const ts_status w = ts_result_write_files(result, table.c_str(), contours.c_str());
  if (w != TS_OK) {
    r.reason = "cannot write " + (w == TS_ERR_CONTOUR_FILE ? contours : table);
  } else if (!WriteAtomically((folder / kOutputs[2]).string(), ObjectsCsv(result)) ||
             !WriteAtomically((folder / kMarker).string(), MarkerText(identity, r))) {
    r.reason = "cannot write into " + folder.string();
  } else {
    r.outcome = Outcome::kAnalysed;
  }
  ts_result_free(result);
  return r;
}

// Counts finished images and, on a terminal, redraws a one-line progress bar.
class Progress {
 public:
  Progress(size_t total, bool draw) : total_(total), draw_(draw) {}

  void Finished(bool failed, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    failed_ += failed;
    if (!message.empty()) std::fprintf(stderr, "%s%s\n", draw_ ? "\r\033[K" : "", message.c_str());
    Draw();
  }

  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (draw_ && total_) std::fputc('\n', stderr);
  }

 private:
  void Draw() {
    if (!draw_) return;
    constexpr size_t kWidth = 30;
    const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
    std::string bar(filled, '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu images", bar.c_str(), done_, total_);
    if (failed_) std::fprintf(stderr, ", %zu failed", failed_);
    std::fflush(stderr);
  }

  std::mutex mutex_;
  size_t total_, done_ = 0, failed_ = 0;
  bool draw_;
};

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

const char* OutcomeText(Outcome o) {
  switch (o) {
    case Outcome::kAnalysed:
      return "analysed";
    case Outcome::kSkipped:
      return "skipped";
    default:
      return "failed";
  }
}

std::string Summary(const std::vector<Item>& items, const std::vector<Record>& records) {
  std::string out = "image,status,width,height,components,holes,objects,dark,light,output,error\n";
  for (size_t i = 0; i < items.size(); ++i) {
    const Record& r = records[i];
    const bool ok = r.outcome == Outcome::kAnalysed || r.outcome == Outcome::kSkipped;
    std::ostringstream row;
    row << CsvField(items[i].path) << "," << OutcomeText(r.outcome) << ",";
    if (ok) {
      row << r.width << "," << r.height << "," << r.components << "," << r.holes << "," << r.objects
          << "," << r.dark << "," << r.objects - r.dark << "," << CsvField(items[i].name) << ",";
    } else {
      row << ",,,,,,,,";
    }
    row << CsvField(r.reason) << "\n";
    out += row.str();
  }
  return out;
}

// The order in which the threads take the items: on more than one thread the
// largest files first, so that a large image met last does not keep one
// thread busy while the others idle; on one, the order given.
std::vector<size_t> DispatchOrder(const std::vector<Item>& items, size_t jobs) {
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (jobs <= 1) return order;
  std::vector<uintmax_t> sizes(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(items[i].path, ec);
    if (!ec) sizes[i] = size;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

}  // namespace

int Batch(const BatchOptions& o) {
  const ts_params& params = o.analysis.params;
  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (!fs::is_directory(o.out, ec)) {
    std::fprintf(stderr, "toposweep: cannot create the folder %s\n", o.out.c_str());
    return kExitWriteError;
  }
  const std::vector<Item> items = Expand(o.inputs);
  std::vector<Record> records(items.size());
  Progress progress(items.size(), isatty(STDERR_FILENO) == 1);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t jobs = std::min<size_t>(o.jobs ? o.jobs : cores, std::max<size_t>(items.size(), 1));
  const std::vector<size_t> order = DispatchOrder(items, jobs);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // One analyser per thread keeps its memory from image to image; without
    // one (no memory for it) each image gets a fresh analysis.
    ts_analyzer* analyzer = nullptr;
    ts_analyzer_new(&analyzer);
    while (true) {
      const size_t k = next++;
      if (k >= order.size()) break;
      const size_t i = order[k];
      const Item& item = items[i];
      Record& r = records[i];
      if (!item.error.empty()) {
        r.reason = item.error;
      } else {
        r = Process(item, fs::path(o.out) / item.name, params, analyzer);
      }
      const bool failed = r.outcome == Outcome::kReadFailed || r.outcome == Outcome::kWriteFailed;
      progress.Finished(failed, failed ? "toposweep: " + item.path + ": " + r.reason : "");
    }
    ts_analyzer_free(analyzer);
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < jobs; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  progress.End();

  size_t counts[4] = {};
  for (const Record& r : records) ++counts[static_cast<int>(r.outcome)];
  const std::string summary = (fs::path(o.out) / "summary.csv").string();
  const bool summary_ok = WriteAtomically(summary, Summary(items, records));
  if (!summary_ok) std::fprintf(stderr, "toposweep: cannot write %s\n", summary.c_str());
  std::printf(
      "%zu images: %zu analysed, %zu skipped (already complete), %zu failed; summary in %s\n",
      items.size(), counts[0], counts[1], counts[2] + counts[3], summary.c_str());
  if (counts[3] || !summary_ok) return kExitWriteError;
  return counts[2] ? kExitImageError : kExitDone;
}

}  // namespace cli
