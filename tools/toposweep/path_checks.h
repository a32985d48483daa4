// Checks on the paths a command line names, made before anything is written.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cli {

// True when the two paths name one file: the same existing file (device and
// inode) or, for paths not yet there, the same resolved path.
bool SameFile(const std::string& a, const std::string& b);

// An error message when an output (option, path) is the input image or two
// outputs name one file; empty when the outputs are sound. A character
// device such as /dev/null may take several outputs.
std::string CheckOutputs(const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& outputs);

// An error message when batch's output folder is one of the inputs' folders
// (a folder given, or the folder of a file or pattern given); empty otherwise.
std::string CheckBatchOut(const std::string& out, const std::vector<std::string>& inputs);

}  // namespace cli
