# vitrea-farm: its own logic with stand-ins for vitrea-still and vitrea-merge
# (no OpenGL, no daemons), and whole renders over ssh to a private sshd and
# through a one-node Slurm cluster, which the tests start and stop themselves.
if(EXISTS ${CMAKE_BINARY_DIR}/tools/vitrea-farm)
  add_test(NAME farm_cli_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/farm/farm_cli_test.sh ${CMAKE_BINARY_DIR}/tools/vitrea-farm)
  set_tests_properties(farm_cli_test PROPERTIES LABELS farm TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
