# Glyph atlas tests: the distance transform alone, the FreeType rasteriser,
# and the upload through initRenderer on the offscreen GL context.
add_executable(atlas_transform_test atlas_transform_test.cpp)
target_link_libraries(atlas_transform_test PRIVATE vitrea_transform GTest::gtest_main)
gtest_discover_tests(atlas_transform_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "atlas;quick")

if(VITREA_BACKEND STREQUAL sdl)
  add_executable(atlas_raster_test atlas_raster_test.cpp ${CMAKE_SOURCE_DIR}/atlas/glyphs_freetype.cpp)
  target_include_directories(atlas_raster_test PRIVATE ${CMAKE_SOURCE_DIR}/atlas ${CMAKE_SOURCE_DIR}/host)
  target_link_libraries(atlas_raster_test PRIVATE PkgConfig::FREETYPE PkgConfig::FONTCONFIG GTest::gtest_main)
  gtest_discover_tests(atlas_raster_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "atlas;quick")

  vitrea_add_gl_test(atlas_upload_gltest atlas_upload_gltest.cpp)
endif()
