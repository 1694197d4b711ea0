# The README's usage block, run as a reader pastes it but at a tiny size, with
# the built tools first on PATH: every command must work and write its pictures.
if(TARGET vitrea-still AND TARGET vitrea-merge AND EXISTS ${CMAKE_BINARY_DIR}/tools/vitrea-farm)
  add_test(NAME readme_usage_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_usage_test.sh ${CMAKE_SOURCE_DIR}/README.md
            $<TARGET_FILE_DIR:vitrea-still>)
  # Labelled quick below, with every test not in the long list.
  set_tests_properties(readme_usage_test PROPERTIES LABELS "readme;tools" TIMEOUT 300)
endif()
