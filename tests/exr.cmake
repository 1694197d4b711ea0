# OpenEXR pictures and vitrea-merge: no OpenGL needed.
if(TARGET vitrea_tool_files)
  add_executable(picture_exr_test picture_exr_test.cpp)
  target_link_libraries(picture_exr_test PRIVATE vitrea_tool_files GTest::gtest_main)
  gtest_discover_tests(picture_exr_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS exr)
endif()
