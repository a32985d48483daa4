// `toposweep batch`: expands the inputs, analyses the images on a pool of threads
// through the re-entrant API, and writes each image's result files, CSV and a
// completion marker (last, atomically) into a folder of its own, then one summary.
#include "batch.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "analysis_options.h"
#include "exit_codes.h"
#include "folder_lock.h"
#include "outputs.h"
#include "safe_output.h"
#include "temporaries.h"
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
  std::string levels;  // how the samples became levels, when worth saying
  int32_t width = 0, height = 0, components = 0, holes = 0;
  size_t objects = 0, dark = 0;
};

bool IsImageName(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* e : {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".gif", ".webp", ".bmp", ".pbm",
                        ".pgm", ".ppm", ".pnm"})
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

constexpr char kSummary[] = "summary.csv";
constexpr char kAllObjects[] = "objects.csv";

// Files, folders and globs to a list of images, each once, with distinct
// names that are not those of the files at the top of the output folder.
std::vector<Item> Expand(const std::vector<std::string>& inputs) {
  std::vector<Item> items;
  std::set<std::string> seen, names = {kSummary, kAllObjects, kFolderLockName};
  auto add = [&](const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    if (!seen.insert(ec ? path : canonical.string()).second) return;
    std::string base = fs::path(path).filename().string();
    if (base.empty() || base == "." || base == "..") base = "image";
    std::string name = base;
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

// The modification time in UTC to the nanosecond, such as
// 2024-05-01T12:30:05.123456789Z; empty when the file cannot be seen.
std::string ModificationTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  std::tm utc{};
  if (!gmtime_r(&st.st_mtim.tv_sec, &utc)) return "";
  char date[32], out[48];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(out, sizeof out, "%s.%09ldZ", date, static_cast<long>(st.st_mtim.tv_nsec));
  return out;
}

// What identifies one analysis: the image file as it is now, the filters, the levels and band.
std::string Identity(const std::string& path, const ts_params& p, const TableOptions& t) {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  const auto size = fs::file_size(path, ec);
  std::ostringstream s;
  s << "image=" << abs.string() << "\nsize=" << size << "\nmtime=" << ModificationTime(path)
    << "\nfilters=" << p.min_area << "," << p.min_lifetime << "," << p.roundness_limit << ","
    << p.min_volume << "\n";
  // Only where they differ from their defaults, so that folders made without
  // them stay complete.
  if (p.outline_at != TS_OUTLINE_START) s << "outline_at=" << p.outline_at << "\n";
  if (p.outermost != 0) s << "outermost=1\n";
  if (p.rules != TS_RULES_HOST) s << "rules=" << p.rules << "\n";
  if (p.outline_at == TS_OUTLINE_STABLE) s << "stability_delta=" << p.stability_delta << "\n";
  if (p.exclude_border != 0) s << "exclude_border=1\n";
  // The measurement table's columns; folders of raw records stay complete
  // for --fields record.
  if (!t.record_fields) s << "fields=measure\npixel_size=" << p.pixel_size << "," << t.unit << "\n";
  if (p.levels != TS_LEVELS_AUTO || p.band != TS_BAND_GRAY)
    s << "levels=" << p.levels << "," << p.levels_low << "," << p.levels_high << "\nband=" << p.band
      << "\n";
  if (p.page != 0) s << "page=" << p.page << "\n";
  if (p.hdu != -1) s << "hdu=" << p.hdu << "\n";
  if (p.slide != 0) s << "slide_level=" << p.slide_level << "\n";
  return s.str();
}

std::string MarkerText(const std::string& identity, const Record& r) {
  std::ostringstream s;
  s << identity << "width=" << r.width << "\nheight=" << r.height << "\ncomponents=" << r.components
    << "\nholes=" << r.holes << "\nobjects=" << r.objects << "\ndark=" << r.dark << "\n";
  return s.str();
}

const char* const kOutputs[] = {"table.txt", "contours.txt", "objects.csv"};

// The number of rows after the header in a CSV file (a line end inside a
// quoted cell, as an image's name may hold, ends no row); -1 when it cannot
// be read.
long long ObjectRows(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return -1;
  long long lines = 0;
  bool quoted = false;  // a doubled quote inside a cell turns this twice
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      if (buf[i] == '"') quoted = !quoted;
      lines += buf[i] == '\n' && !quoted;
    }
  }
  return in.bad() ? -1 : lines - 1;
}

// True, with the counts filled in, when the folder holds the complete outputs of
// this very analysis, its objects' table holding as many rows as its marker says.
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
  return found == 6 && ObjectRows(folder / kOutputs[2]) == static_cast<long long>(r->objects);
}

// Removes what an earlier run left in an image's folder, so that a failed
// image has no outputs beside its "failed" row.
void RemoveOutputs(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kMarker, ec);
  for (const char* name : kOutputs) fs::remove(folder / name, ec);
}

// Writes the result files and the objects table of one image together; false
// with `error` set when one could not be written (then none was replaced).
bool WriteImageOutputs(const Item& item, const fs::path& folder, const TableInput& in,
                       std::string* error) {
  const ts_result* result = in.result;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create the folder " + folder.string() + ": " + ec.message();
    return false;
  }
  OutputSet outputs(item.path);
  OutputFile* table = outputs.Add((folder / kOutputs[0]).string());
  OutputFile* contours = table ? outputs.Add((folder / kOutputs[1]).string()) : nullptr;
  OutputFile* objects = contours ? outputs.Add((folder / kOutputs[2]).string()) : nullptr;
  if (!objects) {
    *error = outputs.error();
    return false;
  }
  const ts_status s = ts_result_write_files(result, table->write_path().c_str(),
                                            contours->write_path().c_str());
  if (s != TS_OK) {
    // Which file failed: an open failure says; a write error, the table
    // written alone once more.
    const bool table_failed =
        s == TS_ERR_TABLE_FILE ||
        (s == TS_ERR_WRITE &&
         ts_result_write_files(result, table->write_path().c_str(), "/dev/null") != TS_OK);
    *error = "cannot write " + (table_failed ? table : contours)->path() + ": " + ts_status_text(s);
    return false;
  }
  const Sink sink = [objects](std::string_view data) { return objects->Append(data); };
  if (!ObjectsCsv(in, true, sink)) {
    *error = objects->error().empty() ? "cannot measure the objects of " + item.path
                                      : objects->error();
    return false;
  }
  if (outputs.CommitAll()) return true;
  *error = outputs.error();
  return false;
}

// An image decoded ahead, on a thread of its own, while the one before it is
// analysed. Its identity is taken before it is read, as Process takes it, so
// that a file changed meanwhile is never recorded as analysed.
class DecodeAhead {
 public:
  DecodeAhead() = default;
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  ~DecodeAhead() {
    if (thread_.joinable()) thread_.join();
    ts_image_free(image_);
  }

  // Starts decoding, unless `folder` holds the image's results already (Process
  // then skips it); false, with nothing started, when no thread can be had.
  bool Start(const std::string& path, const fs::path& folder, const ts_params& params,
             const TableOptions& table) {
    try {
      thread_ = std::thread([this, path, folder, params, table] {
        identity_ = Identity(path, params, table);
        Record done;
        if (AlreadyComplete(folder, identity_, &done)) return;
        status_ = LoadWithReason(path, params, &image_, &reason_);
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  // Waits for the decoding; the image stays owned here.
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& identity() const { return identity_; }
  ts_status status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const ts_image* image() const { return image_; }

 private:
  std::thread thread_;
  std::string identity_;
  ts_status status_ = TS_ERR_INTERNAL;
  std::string reason_;
  ts_image* image_ = nullptr;
};

// Analyses one image into its folder, on the thread's analyser when it has
// one, from the image decoded ahead when there is one; the marker goes last,
// so a folder without one is never taken as done.
Record Process(const Item& item, const fs::path& folder, const AnalysisOptions& options,
               ts_analyzer* analyzer, DecodeAhead* decoded) {
  const ts_params& params = options.params;
  Record r;
  RemoveStaleTemporaries(folder.string());
  if (decoded) decoded->Wait();
  const std::string identity =
      decoded ? decoded->identity() : Identity(item.path, params, options.table);
  if (AlreadyComplete(folder, identity, &r)) {
    r.outcome = Outcome::kSkipped;
    return r;
  }
  std::error_code ec;
  fs::remove(folder / kMarker, ec);
  ts_result* result = nullptr;
  ts_status s;
  ts_image* loaded = nullptr;
  const ts_image* image = nullptr;
  std::string why;
  if (decoded == nullptr) {
    s = LoadWithReason(item.path, params, &loaded, &why);
    image = loaded;
  } else {
    s = decoded->status();
    why = decoded->reason();
    image = decoded->image();
  }
  if (s == TS_OK) {
    r.levels = LevelsMessage(image, params);
    const std::string pages = PagesMessage(image, params);
    if (!pages.empty()) r.levels += (r.levels.empty() ? "warning: " : "; warning: ") + pages;
    s = analyzer ? ts_analyzer_analyze_image(analyzer, image, &params, &result)
                 : ts_analyze_image(image, &params, &result);
  }
  if (s != TS_OK) {
    ts_image_free(loaded);
    RemoveOutputs(folder);
    r.reason = ts_status_text(s);
    if (!why.empty()) r.reason += ": " + why;
    return r;
  }
  r.width = ts_result_width(result);
  r.height = ts_result_height(result);
  r.components = ts_result_components(result);
  r.holes = ts_result_holes(result);
  const std::vector<ts_object> objects = Objects(result);
  r.objects = objects.size();
  for (const ts_object& o : objects) r.dark += o.dim == 0;
  r.outcome = Outcome::kWriteFailed;
  std::string error;
  const TableInput in{result, image, &params, &options.table, item.path};
  const bool written = WriteImageOutputs(item, folder, in, &error);
  ts_image_free(loaded);
  if (written && WriteOutput((folder / kMarker).string(), MarkerText(identity, r), &error)) {
    r.outcome = Outcome::kAnalysed;
  } else {
    RemoveOutputs(folder);
    r.reason = error;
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
    row << CsvCell(items[i].path) << "," << OutcomeText(r.outcome) << ",";
    if (ok) {
      row << r.width << "," << r.height << "," << r.components << "," << r.holes << "," << r.objects
          << "," << r.dark << "," << r.objects - r.dark << "," << CsvCell(items[i].name) << ",";
    } else {
      row << ",,,,,,,,";
    }
    row << CsvCell(r.reason) << "\n";
    out += row.str();
  }
  return out;
}

// The rows of one image's objects.csv with their image cell made `cell`:
// the rows of a folder that an earlier run completed name the image as that
// run was given it.
bool AppendObjectRows(const fs::path& file, const std::string& cell, OutputFile* out,
                      size_t* count) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return false;
  const std::string csv = text.str();
  std::string rows;
  size_t at = 0;  // past the comment lines and the header
  while (at < csv.size() && csv[at] == '#' && csv.find('\n', at) != std::string::npos)
    at = csv.find('\n', at) + 1;
  at = csv.find('\n', at);
  if (at == std::string::npos) return false;
  for (++at; at < csv.size();) {
    // The image cell: quoted (quotes doubled inside) or up to the comma.
    size_t end = at;
    if (csv[at] == '"') {
      for (end = at + 1; end < csv.size(); ++end) {
        if (csv[end] != '"') continue;
        if (end + 1 < csv.size() && csv[end + 1] == '"') ++end;
        else break;
      }
      ++end;
    } else {
      end = csv.find(',', at);
    }
    const size_t line_end = csv.find('\n', end);
    if (end >= csv.size() || csv[end] != ',' || line_end == std::string::npos) return false;
    rows += cell;
    rows.append(csv, end, line_end + 1 - end);
    at = line_end + 1;
    ++*count;
  }
  return out->Append(rows);
}

// The summary and the objects of every image done, in one table with the
// image named on each row, written together.
bool WriteTopFiles(const std::string& out, const std::vector<Item>& items,
                   const std::vector<Record>& records, const TableOptions& table,
                   std::string* error) {
  OutputSet top;
  OutputFile* all = top.Add((fs::path(out) / kAllObjects).string());
  OutputFile* summary = all ? top.Add((fs::path(out) / kSummary).string()) : nullptr;
  if (!summary) {
    *error = top.error();
    return false;
  }
  if (!all->Append(CsvHeader(table, true))) {
    *error = all->error();
    return false;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const Outcome outcome = records[i].outcome;
    if (outcome != Outcome::kAnalysed && outcome != Outcome::kSkipped) continue;
    const fs::path file = fs::path(out) / items[i].name / kOutputs[2];
    size_t rows = 0;
    if (!AppendObjectRows(file, CsvCell(items[i].path), all, &rows)) {
      *error = all->error().empty() ? "cannot read " + file.string() : all->error();
      return false;
    }
    if (rows != records[i].objects) {
      *error = file.string() + " holds " + std::to_string(rows) + " objects, its marker " +
               std::to_string(records[i].objects) + ": changed by another program meanwhile";
      return false;
    }
  }
  if (!summary->Append(Summary(items, records))) {
    *error = summary->error();
    return false;
  }
  if (top.CommitAll()) return true;
  *error = top.error();
  return false;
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
  std::error_code is_dir;
  if (!fs::is_directory(o.out, is_dir)) {
    std::fprintf(stderr, "toposweep: cannot create the folder %s: %s\n", o.out.c_str(),
                 ec ? ec.message().c_str() : "a file is in the way");
    return kExitWriteError;
  }
  FolderLock lock;
  std::string lock_error;
  if (!lock.Take(o.out, &lock_error)) {
    std::fprintf(stderr, "toposweep: %s\n", lock_error.c_str());
    return kExitWriteError;
  }
  RemoveStaleTemporaries(o.out);
  const std::vector<Item> items = Expand(o.inputs);
  std::vector<Record> records(items.size());
  Progress progress(items.size(), isatty(STDERR_FILENO) == 1);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t jobs = std::min<size_t>(o.jobs ? o.jobs : cores, std::max<size_t>(items.size(), 1));
  const std::vector<size_t> order = DispatchOrder(items, jobs);
  std::atomic<size_t> next{0};
  // Ctrl-C says how far the batch got, and that a rerun carries on.
  static std::atomic<size_t> finished{0};
  static std::string rerun;
  finished = 0;
  rerun = "the images done are complete in " + o.out +
          "; the same command run again skips them and analyses the rest";
  SetInterruptNote("batch interrupted", &finished, items.size(), rerun.c_str());
  const bool decode_ahead = params.threads != 1;
  auto work = [&] {
    // One analyser per thread keeps its memory from image to image; without
    // one (no memory for it) each image gets a fresh analysis.
    ts_analyzer* analyzer = nullptr;
    ts_analyzer_new(&analyzer);
    // With threads to spare per image, the next image is decoded while this
    // one is analysed: the thread takes its next image before it starts.
    std::unique_ptr<DecodeAhead> current, ahead;
    for (size_t k = next++; k < order.size();) {
      size_t after = order.size();
      if (decode_ahead) {
        after = next++;
        if (after < order.size() && items[order[after]].error.empty()) {
          ahead = std::make_unique<DecodeAhead>();
          const Item& upcoming = items[order[after]];
          if (!ahead->Start(upcoming.path, fs::path(o.out) / upcoming.name, params,
                            o.analysis.table))
            ahead.reset();
        }
      }
      const size_t i = order[k];
      const Item& item = items[i];
      Record& r = records[i];
      if (!item.error.empty()) {
        r.reason = item.error;
      } else {
        r = Process(item, fs::path(o.out) / item.name, o.analysis, analyzer, current.get());
      }
      const bool failed = r.outcome == Outcome::kReadFailed || r.outcome == Outcome::kWriteFailed;
      const std::string& said = failed ? r.reason : r.levels;
      progress.Finished(failed, said.empty() ? "" : "toposweep: " + item.path + ": " + said);
      ++finished;
      current = std::move(ahead);
      k = decode_ahead ? after : next++;
    }
    ts_analyzer_free(analyzer);
  };
  // A thread that the system will not start (a limit on processes) leaves
  // its share to the others, down to this one alone.
  std::vector<std::thread> pool;
  for (size_t t = 1; t < jobs; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "toposweep: warning: only %zu of %zu jobs could start (%s); going on "
                   "with %zu\n", t, jobs, e.code().message().c_str(), t);
      break;
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  progress.End();

  size_t counts[4] = {};
  for (const Record& r : records) ++counts[static_cast<int>(r.outcome)];
  const std::string summary = (fs::path(o.out) / kSummary).string();
  std::string error;
  const bool summary_ok = WriteTopFiles(o.out, items, records, o.analysis.table, &error);
  if (!summary_ok) std::fprintf(stderr, "toposweep: %s\n", error.c_str());
  std::printf("%zu images: %zu analysed, %zu skipped (already complete), %zu failed; %s%s\n",
              items.size(), counts[0], counts[1], counts[2] + counts[3],
              summary_ok ? "summary in " : "no summary written to ", summary.c_str());
  if (counts[3] || !summary_ok) return kExitWriteError;
  return counts[2] ? kExitImageError : kExitDone;
}

}  // namespace cli
