# The Windows DLL, toposweep.dll: the whole core, exporting AnalysisWrapper
# under its plain name (module-definition file) and the ts_ functions.
option(TOPOSWEEP_STDCALL "Export AnalysisWrapper with the stdcall convention (32-bit hosts)" OFF)
target_compile_definitions(toposweep_core PRIVATE TOPOSWEEP_VERSION="${PROJECT_VERSION}")
if(TOPOSWEEP_STDCALL)
  target_compile_definitions(toposweep_core PUBLIC TOPOSWEEP_STDCALL)
endif()

# Only 32-bit Windows decorates stdcall names; 64-bit has one convention.
if(TOPOSWEEP_STDCALL AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_ts_def ${CMAKE_CURRENT_LIST_DIR}/toposweep-stdcall.def)
  set(_ts_kill_at -Wl,--kill-at)
else()
  set(_ts_def ${CMAKE_CURRENT_LIST_DIR}/toposweep.def)
  set(_ts_kill_at "")
endif()

add_library(toposweep SHARED ${_ts_def})
set_target_properties(toposweep PROPERTIES PREFIX "" LINKER_LANGUAGE CXX)
target_link_libraries(toposweep PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,toposweep_core>")
target_link_options(toposweep PRIVATE ${_ts_kill_at})
target_include_directories(toposweep INTERFACE ${PROJECT_SOURCE_DIR}/include)
install(TARGETS toposweep RUNTIME DESTINATION bin LIBRARY DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/toposweep/toposweep.h DESTINATION include/toposweep)
