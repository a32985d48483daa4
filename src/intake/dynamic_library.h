// A library loaded on first use rather than linked: the decoders of FITS and whole-slide files
// bring large libraries (network, graphics) that no other image needs, so a process that
// reads none of those never maps them.
#pragma once

#include <dlfcn.h>

#include <string>

namespace toposweep {

// Opens the library `soname` once per process (the handle stays open) and resolves each
// symbol of `names` into the function pointer at the same position of `slots`. Returns an
// empty string on success, else what is missing.
template <size_t N>
std::string LoadFunctions(const char* soname, const char* const (&names)[N], void* (&slots)[N]) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::string(soname) + " cannot be loaded";
  for (size_t i = 0; i < N; ++i) {
    slots[i] = dlsym(handle, names[i]);
    if (slots[i] == nullptr) return std::string(soname) + " lacks " + names[i];
  }
  return "";
}

}  // namespace toposweep
