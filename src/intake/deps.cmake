# Image decoding libraries of the intake. Linked PUBLIC: the static core carries them to
# everything that links it, and the intake's tests and benchmark call them directly.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(toposweep_core PUBLIC
  PNG::PNG JPEG::JPEG TIFF::TIFF GIF::GIF PkgConfig::WEBP PkgConfig::STB)
