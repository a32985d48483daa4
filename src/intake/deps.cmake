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

# FITS (cfitsio) and whole-slide files (OpenSlide) are loaded with dlopen on first use, by
# the sonames of the libraries found here: their headers are needed, their dependencies
# (network and graphics libraries) are mapped only by a process that reads such a file.
pkg_check_modules(CFITSIO REQUIRED cfitsio)
pkg_check_modules(OPENSLIDE REQUIRED openslide)
function(toposweep_soname out module)
  find_library(_lib NAMES ${${module}_LIBRARIES} HINTS ${${module}_LIBRARY_DIRS} NO_CACHE)
  execute_process(COMMAND objdump -p ${_lib} OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc)
  string(REGEX MATCH "SONAME +([^ \n]+)" _match "${_dump}")
  if(NOT _rc EQUAL 0 OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no soname found for ${module} (${_lib})")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
toposweep_soname(_ts_cfitsio CFITSIO)
toposweep_soname(_ts_openslide OPENSLIDE)
target_include_directories(toposweep_core PRIVATE ${CFITSIO_INCLUDE_DIRS} ${OPENSLIDE_INCLUDE_DIRS})
target_compile_definitions(toposweep_core PRIVATE
  TOPOSWEEP_CFITSIO_SONAME="${_ts_cfitsio}" TOPOSWEEP_OPENSLIDE_SONAME="${_ts_openslide}")
target_link_libraries(toposweep_core PUBLIC ${CMAKE_DL_LIBS})
