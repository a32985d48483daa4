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
                         const ts_image* image, const ts_result* result) {
  // Each writer gives its file's content to the sink a piece at a time, so
  // that no output is ever whole in memory; on failure, `why` says why when
  // the sink itself did not fail.
  using Writer = std::function<bool(const Sink& sink, std::string* why)>;
  const std::pair<const char*, Writer> writers[] = {
      {"--table", nullptr},
      {"--contours", nullptr},
      {"--csv", [&](const Sink& sink, std::string*) { return ObjectsCsv(result, nullptr, sink); }},
      {"--json",
       [&](const Sink& sink, std::string*) { return ObjectsJson(result, image_path, sink); }},
      {"--betti", [&](const Sink& sink, std::string*) { return sink(BettiCsv(result)); }},
      {"--overlay",
       [&](const Sink& sink, std::string* why) {
         return OverlayImage(image, result, FormatOfName(files.at("--overlay")), sink, why);
       }},
      {"--html",
       [&](const Sink& sink, std::string* why) {
         if (HtmlReport(image, result, image_path, params, sink)) return true;
         *why = "the report could not be made (its image encoder failed)";
         return false;
       }},
  };
  // Every output prepared (and any refused) before any is written, even into
  // a device.
  OutputSet outputs(image_path);
  std::map<std::string, OutputFile*> prepared;
  for (const auto& [option, write] : writers) {
    const auto it = files.find(option);
    if (it == files.end()) continue;
    OutputFile* file = outputs.Add(it->second);
    if (!file) return Failed(outputs.error());
    prepared[option] = file;
  }
  for (const auto& [option, write] : writers) {
    const auto it = files.find(option);
    if (it == files.end()) continue;
    OutputFile* file = prepared.at(option);
    std::string error;
    if (!write) {
      if (!WriteResultFile(result, *file, std::string(option) == "--table", &error))
        return Failed(error);
      continue;
    }
    const Sink sink = [file](std::string_view data) { return file->Append(data); };
    std::string why;
    if (!write(sink, &why))
      return Failed(file->error().empty() ? "cannot write " + it->second + ": " + why
                                          : file->error());
  }
  return outputs.CommitAll() ? kExitDone : Failed(outputs.error());
}

int WriteGrayOutput(const std::string& path, const std::string& image_path, const ts_image* image) {
  std::string error;
  return WriteOutput(path, GrayPgm(image), &error, image_path) ? kExitDone : Failed(error);
}

}  // namespace cli
