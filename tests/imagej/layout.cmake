# Compares the plugin's structure layout (its Layout class) with the C
# compiler's (ts_imagej_layout): every field at the same offset, ts_object of
# the same size, and ts_params no larger than the room the plugin allocates.
execute_process(COMMAND ${JAVA} -cp ${CLASSPATH} toposweep.imagej.Layout
  OUTPUT_VARIABLE java RESULT_VARIABLE rc_java)
execute_process(COMMAND ${C_LAYOUT} OUTPUT_VARIABLE c RESULT_VARIABLE rc_c)
if(NOT rc_java EQUAL 0 OR NOT rc_c EQUAL 0)
  message(FATAL_ERROR "layout programs failed: ${rc_java} ${rc_c}")
endif()
string(REGEX MATCH "ts_params size ([0-9]+)" _ "${c}")
set(c_size ${CMAKE_MATCH_1})
string(REGEX MATCH "ts_params room ([0-9]+)" _ "${java}")
if(CMAKE_MATCH_1 LESS c_size)
  message(FATAL_ERROR "ts_params is ${c_size} bytes, the plugin allocates ${CMAKE_MATCH_1}")
endif()
string(REGEX REPLACE "ts_params (size|room) [0-9]+\n" "" c "${c}")
string(REGEX REPLACE "ts_params (size|room) [0-9]+\n" "" java "${java}")
if(NOT c STREQUAL java)
  message(FATAL_ERROR "the plugin's layout differs from the header's:\nC:\n${c}\nJava:\n${java}")
endif()
message(STATUS "layouts equal")
