// A library loaded on first use rather than linked: the decoders of FITS and whole-slide files
// bring large libraries (network, graphics) that no other image needs, so a process that
// reads none of those never maps them.
#pragma once

#include <dlfcn.h>

#include <iterator>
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

// Defines `struct Library` with a function pointer of the same name for each
// function X of FUNCTIONS(X) and `missing` (empty once every one is there),
// and `const Library& Getter()`, which loads `soname` on its first call.
#define TS_DYNAMIC_LIBRARY(Library, Getter, FUNCTIONS, soname)                        \
  struct Library {                                                                  \
    FUNCTIONS(TS_DYNAMIC_SLOT_)                                                     \
    std::string missing;                                                            \
  };                                                                                \
  const Library& Getter() {                                                         \
    static const Library library = [] {                                             \
      static const char* const names[] = {FUNCTIONS(TS_DYNAMIC_NAME_)};             \
      void* slots[std::size(names)] = {};                                           \
      Library l;                                                                    \
      l.missing = LoadFunctions(soname, names, slots);                              \
      if (!l.missing.empty()) return l;                                             \
      size_t i = 0;                                                                 \
      FUNCTIONS(TS_DYNAMIC_RESOLVE_)                                                \
      return l;                                                                     \
    }();                                                                            \
    return library;                                                                 \
  }
#define TS_DYNAMIC_SLOT_(name) decltype(&::name) name = nullptr;
#define TS_DYNAMIC_NAME_(name) #name,
#define TS_DYNAMIC_RESOLVE_(name) l.name = reinterpret_cast<decltype(l.name)>(slots[i++]);

}  // namespace toposweep
