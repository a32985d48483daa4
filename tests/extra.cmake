# The host program that loads the shared library with dlopen.
add_executable(ts_host ${CMAKE_CURRENT_SOURCE_DIR}/api/host.c)
target_include_directories(ts_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ts_host PRIVATE ${CMAKE_DL_LIBS})
# Loaded into the command line by the output tests to make chosen renames fail.
add_library(ts_rename_fails MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tools/shim/rename_fails.c)
target_link_libraries(ts_rename_fails PRIVATE ${CMAKE_DL_LIBS})
target_compile_options(ts_rename_fails PRIVATE -fno-sanitize=all)
target_link_options(ts_rename_fails PRIVATE -fno-sanitize=all)
if(TARGET tools_tests)
  target_compile_definitions(tools_tests PRIVATE
    TOPOSWEEP_RENAME_FAILS="$<TARGET_FILE:ts_rename_fails>")
  add_dependencies(tools_tests ts_rename_fails)
endif()
find_package(PNG REQUIRED)
foreach(t api_tests tools_tests intake_tests)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE PNG::PNG)
    target_compile_definitions(${t} PRIVATE
      TOPOSWEEP_HOST="$<TARGET_FILE:ts_host>"
      TOPOSWEEP_LIBRARY="$<TARGET_FILE:toposweep>"
      TOPOSWEEP_CLI="$<TARGET_FILE:toposweep_cli>")
    add_dependencies(${t} ts_host toposweep toposweep_cli)
  endif()
endforeach()

# The installed package serves CMake and pkg-config users (not in sanitizer
# builds, whose library needs the sanitizer runtime in the program).
if(NOT TOPOSWEEP_SANITIZE)
  add_test(NAME install_and_consume
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/consume.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(install_and_consume PROPERTIES
    PASS_REGULAR_EXPRESSION "^${PROJECT_VERSION} 0\n${PROJECT_VERSION} 0\n$")
  # The installed command line runs where its tree is moved, with no environment.
  add_test(NAME install_relocated
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/relocate.sh ${PROJECT_BINARY_DIR}
      ${PROJECT_SOURCE_DIR}/data/coins.png)
  set_tests_properties(install_relocated PROPERTIES
    PASS_REGULAR_EXPRESSION "^image: 26 objects\nobjects 25: light 24, dark 1 \\(along[^\n]*\\)\n$")
  if(TARGET toposweep_man)
    # The installed manual page renders and covers every command and exit status.
    add_test(NAME install_man_page
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/man_page.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(install_man_page PROPERTIES PASS_REGULAR_EXPRESSION
      "^Command analyze \\(alias analyse\\):\nCommand gray:\nCommand batch:\nExit status:\n0 +done\n1 +an output could not be written\n2 +usage error[^\n]*\n3 +an image could not be read[^\n]*\nFILES\nEXAMPLES\n$")
  endif()
endif()

# The intake's tests write FITS files with cfitsio (the library itself loads it on first use).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TS_TEST_CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
target_link_libraries(intake_tests PRIVATE PkgConfig::TS_TEST_CFITSIO)

# The synthetic cell table, learned once per build (a minute under the
# sanitizers) instead of once in every engine test process that needs it.
if(TARGET engine_tests)
  add_executable(ts_synthetic_table ${CMAKE_CURRENT_SOURCE_DIR}/engine/gen/synthetic_table.cpp)
  target_link_libraries(ts_synthetic_table PRIVATE toposweep_core)
  target_include_directories(ts_synthetic_table PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(ts_synthetic_table PRIVATE
    TOPOSWEEP_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
  set(ts_synthetic_file ${CMAKE_CURRENT_BINARY_DIR}/synthetic_cell_table.bin)
  add_custom_command(OUTPUT ${ts_synthetic_file}
    COMMAND ts_synthetic_table ${ts_synthetic_file}
    DEPENDS ts_synthetic_table
    COMMENT "Learning the synthetic cell table")
  add_custom_target(ts_synthetic_cell_table ALL DEPENDS ${ts_synthetic_file})
  add_dependencies(engine_tests ts_synthetic_cell_table)
  target_compile_definitions(engine_tests PRIVATE TOPOSWEEP_SYNTHETIC_TABLE="${ts_synthetic_file}")
endif()

include(${CMAKE_CURRENT_SOURCE_DIR}/imagej/imagej.cmake)
