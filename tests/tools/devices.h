// A check that a device node is still one, putting it back when a faulty
// output replaced it, so that one failing test does not break the machine
// for the tests after it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace toposweep::testing {

// /dev/null is (1, 3) and /dev/full (1, 7) on Linux.
inline void ExpectStillDevice(const std::string& path, unsigned major_number,
                              unsigned minor_number) {
  struct stat st {};
  const bool device = lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                      st.st_rdev == makedev(major_number, minor_number);
  EXPECT_TRUE(device) << path << " was replaced";
  if (!device && geteuid() == 0) {
    unlink(path.c_str());
    mknod(path.c_str(), S_IFCHR | 0666, makedev(major_number, minor_number));
    chmod(path.c_str(), 0666);
  }
}

}  // namespace toposweep::testing
