# vitrea-farm: its own logic with stand-ins for vitrea-still and vitrea-merge
# (no OpenGL, no daemons), and whole renders over ssh to a private sshd and
# through a one-node Slurm cluster, which the tests start and stop themselves.
if(EXISTS ${CMAKE_BINARY_DIR}/tools/vitrea-farm)
  add_test(NAME farm_cli_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/farm/farm_cli_test.sh ${CMAKE_BINARY_DIR}/tools/vitrea-farm)
  set_tests_properties(farm_cli_test PROPERTIES LABELS farm TIMEOUT 900 SKIP_RETURN_CODE 77)
  # --setup with stand-ins for apt-get and sudo: nothing is installed.
  add_test(NAME farm_setup_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/farm/farm_setup_test.sh ${CMAKE_BINARY_DIR}/tools/vitrea-farm)
  set_tests_properties(farm_setup_test PROPERTIES LABELS farm TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# Whole renders with the real programs: over ssh and Slurm with the gl engine
# (each part pays llvmpipe's shader compile and first draw, so they take a
# while, more so under the sanitizers), and on this machine with the cpu engine.
if(TARGET vitrea-merge AND TARGET vitrea-still AND EXISTS ${CMAKE_BINARY_DIR}/tools/vitrea-farm)
  find_package(PNG REQUIRED)
  add_executable(png_near farm/png_near.cpp)
  target_link_libraries(png_near PRIVATE PNG::PNG)
  foreach(where ssh slurm)
    add_test(NAME farm_${where}_test
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/farm/farm_render_test.sh ${where}
              ${CMAKE_BINARY_DIR}/tools $<TARGET_FILE:png_near> gl)
    set_tests_properties(farm_${where}_test PROPERTIES LABELS "farm;gl" TIMEOUT 900 SKIP_RETURN_CODE 77)
  endforeach()
  add_test(NAME farm_local_cpu_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/farm/farm_render_test.sh local
            ${CMAKE_BINARY_DIR}/tools $<TARGET_FILE:png_near> cpu)
  set_tests_properties(farm_local_cpu_test PROPERTIES LABELS "farm;cpu" TIMEOUT 600)
  if(VITREA_SANITIZE)
    set_tests_properties(farm_ssh_test farm_slurm_test farm_local_cpu_test PROPERTIES ENVIRONMENT VITREA_SANITIZED=1)
  endif()
endif()
