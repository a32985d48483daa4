# The ImageJ plugin run inside ImageJ, checked against the command line. ImageJ
# needs a display for its menus even in -batch runs: a virtual one (xvfb-run).
# Not in sanitizer builds, whose library needs the sanitizer runtime in the JVM.
find_program(TOPOSWEEP_XVFB_RUN xvfb-run)
if(TARGET toposweep_imagej AND NOT TOPOSWEEP_SANITIZE)
  # The layout of the structures the plugin mirrors, against the compiler's.
  include(${PROJECT_SOURCE_DIR}/tools/imagej/params.cmake)
  string(REGEX REPLACE "\"([a-z_0-9]+)\", " "PARAM(\\1) " TS_PARAMS_PRINTS "${TS_PARAMS_ORDER}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/layout.c.in ${CMAKE_CURRENT_BINARY_DIR}/imagej_layout.c @ONLY)
  add_executable(ts_imagej_layout ${CMAKE_CURRENT_BINARY_DIR}/imagej_layout.c)
  target_include_directories(ts_imagej_layout PRIVATE ${PROJECT_SOURCE_DIR}/include)
  get_target_property(_ts_plugin_jar toposweep_imagej JAR_FILE)
  add_test(NAME imagej_structure_layout
    COMMAND ${CMAKE_COMMAND} -DJAVA=${Java_JAVA_EXECUTABLE}
      -DCLASSPATH=${_ts_plugin_jar}:${TOPOSWEEP_JNA_JAR} -DC_LAYOUT=$<TARGET_FILE:ts_imagej_layout>
      -P ${CMAKE_CURRENT_LIST_DIR}/layout.cmake)
  if(TOPOSWEEP_XVFB_RUN)
    set(_ts_ij_prefix ${PROJECT_BINARY_DIR}/imagej-prefix)
    add_test(NAME imagej_install
      COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${_ts_ij_prefix})
    set_tests_properties(imagej_install PROPERTIES FIXTURES_SETUP imagej_prefix)
    # Fills in the command's dialog with the macro recorder open.
    include(UseJava)
    add_jar(ts_imagej_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordFindObjects.java
      INCLUDE_JARS ${TOPOSWEEP_IJ_JAR} OUTPUT_NAME RecordFindObjects_)
    get_target_property(_ts_record_jar ts_imagej_record JAR_FILE)
    foreach(case coins calibrated selection colour stack errors recorded)
      add_test(NAME imagej_${case}
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/plugin_test.py ${case}
          ${TOPOSWEEP_IJ_JAR} ${_ts_ij_prefix} $<TARGET_FILE:toposweep_cli> ${PROJECT_SOURCE_DIR}/data
          ${_ts_record_jar})
      # One virtual display at a time: xvfb-run -a picks its number racily.
      set_tests_properties(imagej_${case} PROPERTIES FIXTURES_REQUIRED imagej_prefix
        RESOURCE_LOCK imagej_display PASS_REGULAR_EXPRESSION "ok\n$" TIMEOUT 600)
    endforeach()
  else()
    message(WARNING "xvfb-run not found: no ImageJ plugin tests (scripts/deps.sh installs xvfb)")
  endif()
endif()
