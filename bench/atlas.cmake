# Glyph atlas benchmarks: the distance transform of the real atlas picture and
# the whole rasterise-and-transform stage (FreeType backend).
if(VITREA_BACKEND STREQUAL sdl)
  add_executable(bench_atlas bench_atlas.cpp ${CMAKE_SOURCE_DIR}/atlas/glyphs_freetype.cpp)
  target_include_directories(bench_atlas PRIVATE ${CMAKE_SOURCE_DIR}/atlas ${CMAKE_SOURCE_DIR}/host)
  target_link_libraries(bench_atlas PRIVATE vitrea_transform PkgConfig::FREETYPE PkgConfig::FONTCONFIG
    benchmark::benchmark_main)
endif()
