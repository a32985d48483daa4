// `toposweep batch`: many images analysed in parallel, each into its own folder.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Runs `toposweep batch INPUTS... --out DIR [--jobs N] [filters]` with the
// arguments after "batch"; returns the exit status: 0 all done, 1 an output
// could not be written, 2 usage error, 3 an image could not be read.
int Batch(const std::vector<std::string>& args);

}  // namespace cli
