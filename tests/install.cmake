# cmake --install into a fresh prefix (with a space in its path): the programs,
# their manual pages and the documentation land where GNUInstallDirs puts them,
# and the installed programs run from there.
set(installed_programs vitrea ${VITREA_INSTALLED_TOOLS})
if(VITREA_MANPAGES)
  set(install_man_pages ${installed_programs})
else()
  set(install_man_pages "")
endif()
add_test(NAME install_test
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
          "${installed_programs}" "${install_man_pages}")
set_tests_properties(install_test PROPERTIES LABELS "install;gl" TIMEOUT 600)
