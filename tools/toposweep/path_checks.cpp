/*
 * Compares the paths a command line names by the file they lead to rather than by their spelling,
 * so that an output cannot replace an input or another output. Both checks rest on SameFile, stop
 * at the first clash with a message about it, and return an empty string when they find none.
 */
#include "path_checks.h"

#include <sys/stat.h>

#include <filesystem>

namespace cli {
namespace {

namespace fs = std::filesystem;

// The path a file there would have: links followed, even to a target not yet
// there (where an output through a dangling link is written).
std::string Resolved(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return path;
  // weakly_canonical would keep the name of a link whose target is missing, so links in the last
  // component are followed by hand; the cap of 40 ends a cycle of links.
  for (int hops = 0; hops < 40 && fs::is_symlink(abs, ec); ++hops) {
    const fs::path target = fs::read_symlink(abs, ec);
    if (ec) break;
    // A relative target counts from the link's own folder: /w/out.png linked to sub/a.png gives
    // /w/sub/a.png.
    abs = target.is_absolute() ? target : abs.parent_path() / target;
  }
  const fs::path canonical = fs::weakly_canonical(abs, ec);
  return (ec ? abs : canonical).lexically_normal().string();
}

bool IsCharacterDevice(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The folder a batch input draws its images from.
std::string InputFolder(const std::string& input) {
  std::error_code ec;
  if (fs::is_directory(input, ec)) return input;
  const fs::path parent = fs::path(input).parent_path();
  return parent.empty() ? "." : parent.string();
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  // The inode test also matches hard links, which no comparison of names could find.
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return Resolved(a) == Resolved(b);
}

std::string CheckOutputs(const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const auto& [option, path] = outputs[i];
    if (!input.empty() && SameFile(path, input))
      return option + " " + path + " is the input image; it would be overwritten";
    // This comes after the input test, so a device that is itself the input is still refused.
    if (IsCharacterDevice(path)) continue;
    for (size_t j = 0; j < i; ++j) {
      if (SameFile(path, outputs[j].second))
        return outputs[j].first + " " + outputs[j].second + " and " + option + " " + path +
               " name one file; one output would be lost";
    }
  }
  return "";
}

std::string CheckBatchOut(const std::string& out, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    const std::string folder = InputFolder(input);
    if (SameFile(out, folder))
      return "--out " + out + " is the folder of the input " + input +
             "; the images' output folders would collide with the images: choose another folder";
  }
  return "";
}

}  // namespace cli
