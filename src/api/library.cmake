# The shared library: the whole core, exporting only the host call and the
# ts_ functions.
target_compile_definitions(toposweep_core PRIVATE TOPOSWEEP_VERSION="${PROJECT_VERSION}")

# Release builds optimise across the engine's files (its lookups and steps are
# small functions called for every edge).
include(CheckIPOSupported)
check_ipo_supported(RESULT _ts_ipo OUTPUT _ts_ipo_output LANGUAGES CXX)
if(_ts_ipo)
  set_property(TARGET toposweep_core PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
endif()

set(_ts_stub ${CMAKE_CURRENT_BINARY_DIR}/toposweep_library.cpp)
if(NOT EXISTS ${_ts_stub})
  file(WRITE ${_ts_stub} "// The library is the core archive, linked whole.\n")
endif()
add_library(toposweep SHARED ${_ts_stub})
target_link_libraries(toposweep PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,toposweep_core>")
target_link_options(toposweep PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map -Wl,--no-undefined)
set_target_properties(toposweep PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
target_include_directories(toposweep INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
set_property(TARGET toposweep APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
add_library(toposweep::toposweep ALIAS toposweep)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(TARGETS toposweep EXPORT toposweepTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/toposweep/toposweep.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/toposweep)
install(EXPORT toposweepTargets NAMESPACE toposweep::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/toposweep)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/toposweepConfig.cmake.in
  "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/toposweepTargets.cmake\")\n")
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/toposweepConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/toposweepConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/toposweep)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/toposweepConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/toposweepConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/toposweepConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/toposweep)
# The .pc file finds the prefix from its own place, so the package can be
# installed under any --prefix.
file(RELATIVE_PATH TOPOSWEEP_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${CMAKE_CURRENT_LIST_DIR}/toposweep.pc.in ${CMAKE_CURRENT_BINARY_DIR}/toposweep.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/toposweep.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
