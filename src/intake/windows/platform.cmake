# The Windows intake: the platform's decoder in place of the Linux ones.
# intake.cpp (file reading and the choice of decoder) and the *_decoder.cpp
# files are the Linux side and need its image libraries; everything else in
# src/intake is shared.
get_target_property(_ts_sources toposweep_core SOURCES)
list(FILTER _ts_sources EXCLUDE REGEX "/intake/(intake|[a-z0-9_]+_decoder)\\.cpp$")
file(GLOB _ts_windows_intake CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set_property(TARGET toposweep_core PROPERTY SOURCES ${_ts_sources} ${_ts_windows_intake})
target_link_libraries(toposweep_core PUBLIC gdiplus gdi32 user32 oleaut32)
