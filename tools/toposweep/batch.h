// `toposweep batch`: many images analysed in parallel, each into its own folder.
#pragma once

#include "command_line.h"

namespace cli {

// Runs `toposweep batch` with its parsed options; returns the exit status
// (exit_codes.h): 0 all done, 1 an output could not be written, 3 an image
// could not be read.
int Batch(const BatchOptions& options);

}  // namespace cli
