// The exit statuses of the command line, for every subcommand.
#pragma once

namespace cli {

enum ExitCode : int {
  kExitDone = 0,        // everything asked for was done
  kExitWriteError = 1,  // an output could not be written
  kExitUsageError = 2,  // the command line itself is wrong; nothing was written
  kExitImageError = 3,  // an image could not be read or analysed
};

// One line per status, for --help and the manual page.
inline constexpr char kExitStatusText[] =
    "Exit status:\n"
    "  0  done\n"
    "  1  an output could not be written\n"
    "  2  usage error (nothing is written)\n"
    "  3  an image could not be read or analysed\n";

}  // namespace cli
