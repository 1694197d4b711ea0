# vitrea-still end to end: a test that spawns the built binary.
if(TARGET vitrea-still)
  find_package(PNG REQUIRED)
  add_executable(still_cli_test still_cli_test.cpp)
  target_compile_definitions(still_cli_test PRIVATE VITREA_STILL="$<TARGET_FILE:vitrea-still>")
  target_link_libraries(still_cli_test PRIVATE GTest::gtest PNG::PNG GTest::gtest_main)
  add_dependencies(still_cli_test vitrea-still)
  add_test(NAME still_cli_test COMMAND still_cli_test)
  # Two renders, each paying llvmpipe's first-draw translation of the shader.
  set_tests_properties(still_cli_test PROPERTIES LABELS gl TIMEOUT 900)
endif()
