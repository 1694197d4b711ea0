# vitrea-still end to end: a test that spawns the built binary.
if(TARGET vitrea-still)
  find_package(PNG REQUIRED)
  add_executable(still_cli_test still_cli_test.cpp)
  target_compile_definitions(still_cli_test PRIVATE VITREA_STILL="$<TARGET_FILE:vitrea-still>"
                             VITREA_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
  target_link_libraries(still_cli_test PRIVATE vitrea_tool_files vitrea_run_program GTest::gtest PNG::PNG GTest::gtest_main)
  add_dependencies(still_cli_test vitrea-still)
  # Parts rendered apart are merged by vitrea-merge, the way users merge them.
  if(TARGET vitrea-merge)
    target_compile_definitions(still_cli_test PRIVATE VITREA_MERGE="$<TARGET_FILE:vitrea-merge>")
    add_dependencies(still_cli_test vitrea-merge)
  endif()
  # About 140 s here (180 s sanitized, whose binaries run three times slower):
  # the timeouts leave room for a machine loaded several times over.
  set(stillTimeout 900)
  if(VITREA_SANITIZE)
    target_compile_definitions(still_cli_test PRIVATE VITREA_SANITIZED=1)
    set(stillTimeout 1800)
  endif()
  add_test(NAME still_cli_test COMMAND still_cli_test)
  set_tests_properties(still_cli_test PROPERTIES LABELS gl TIMEOUT ${stillTimeout})
endif()

# The shipped shaders compile on Mesa with an empty log (so both report lines
# that --verbose asks for read OK), also with the on-disk shader cache off, which hides warnings.
if(TARGET vitrea-still)
  add_test(NAME shipped_shaders_compile_clean
    COMMAND vitrea-still --engine gl --verbose --size 8x8 --frames 1 --output ${CMAKE_CURRENT_BINARY_DIR}/compile_clean.png)
  set_tests_properties(shipped_shaders_compile_clean PROPERTIES LABELS gl TIMEOUT 300
    ENVIRONMENT "MESA_SHADER_CACHE_DISABLE=true"
    PASS_REGULAR_EXPRESSION "Shader prog [0-9]+: OK\nShader prog [0-9]+: OK\n"
    FAIL_REGULAR_EXPRESSION "SHADER COMPILE LOG")
endif()

# Output files without OpenGL: paths of every kind, signals and size limits.
if(TARGET vitrea_tool_files)
  add_executable(output_file_test output_file_test.cpp)
  target_link_libraries(output_file_test PRIVATE vitrea_tool_files GTest::gtest_main)
  add_test(NAME output_file_test COMMAND output_file_test)
  set_tests_properties(output_file_test PROPERTIES LABELS tools TIMEOUT 120)
endif()

# The cpu engine's picture against the gl engine's, statistically.
if(TARGET vitrea-still AND TARGET vitrea_tool_files)
  add_executable(engines_picture_test engines_picture_test.cpp)
  target_compile_definitions(engines_picture_test PRIVATE VITREA_STILL="$<TARGET_FILE:vitrea-still>")
  if(VITREA_SANITIZE)
    target_compile_definitions(engines_picture_test PRIVATE VITREA_SANITIZED=1)
  endif()
  target_link_libraries(engines_picture_test PRIVATE vitrea_tool_files vitrea_run_program GTest::gtest_main)
  add_dependencies(engines_picture_test vitrea-still)
  add_test(NAME engines_picture_test COMMAND engines_picture_test)
  # About 320 CPU seconds: 233–260 s in CI, 398 s in a suite run beside a
  # render on both cores; the timeout leaves room for more load than that.
  set_tests_properties(engines_picture_test PROPERTIES LABELS gl TIMEOUT 1500)
endif()
