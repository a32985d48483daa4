#include "analysis_outputs.h"

#include <cstdio>
#include <functional>

#include "exit_codes.h"
#include "outputs.h"
#include "report.h"
#include "safe_output.h"

namespace cli {
namespace {

int Failed(const std::string& message) {
  std::fprintf(stderr, "toposweep: %s\n", message.c_str());
  return kExitWriteError;
}

// One result file through the library's writer; the other one of the pair
// goes to /dev/null.
bool WriteResultFile(const ts_result* result, OutputFile& file, bool table, std::string* error) {
  const char* path = file.write_path().c_str();
  const ts_status s = table ? ts_result_write_files(result, path, "/dev/null")
                            : ts_result_write_files(result, "/dev/null", path);
  if (s == TS_OK) return true;
  *error = "cannot write " + file.path() + ": " + ts_status_text(s);
  return false;
}

}  // namespace

int WriteAnalysisOutputs(const std::map<std::string, std::string>& files,
                         const std::string& image_path, const ts_params& params,
                         const TableOptions& table, const ts_image* image,
                         const ts_result* result) {
  using Content = std::function<std::string()>;
  const TableInput in{result, image, &params, &table, image_path};
  const std::pair<const char*, Content> contents[] = {
      {"--table", nullptr},
      {"--contours", nullptr},
      {"--csv", [&] { return ObjectsCsv(in, false); }},
      {"--json", [&] { return ObjectsJson(in); }},
      {"--betti", [&] { return BettiCsv(result); }},
      {"--overlay",
       [&] { return OverlayImage(image, result, FormatOfName(files.at("--overlay"))); }},
      {"--html", [&] { return HtmlReport(in); }},
  };
  OutputSet outputs(image_path);
  for (const auto& [option, content] : contents) {
    const auto it = files.find(option);
    if (it == files.end()) continue;
    OutputFile* file = outputs.Add(it->second);
    if (!file) return Failed(outputs.error());
    std::string error;
    if (!content) {
      if (!WriteResultFile(result, *file, std::string(option) == "--table", &error))
        return Failed(error);
      continue;
    }
    const std::string bytes = content();
    if (bytes.empty()) return Failed("cannot write " + it->second + ": nothing to write");
    if (!file->Append(bytes)) return Failed(file->error());
  }
  return outputs.CommitAll() ? kExitDone : Failed(outputs.error());
}

int WriteGrayOutput(const std::string& path, const std::string& image_path, const ts_image* image) {
  std::string error;
  return WriteOutput(path, GrayPgm(image), &error, image_path) ? kExitDone : Failed(error);
}

}  // namespace cli
