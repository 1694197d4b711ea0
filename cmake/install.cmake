# Install rules: the programs in bin/, their manual pages (gzip -9n, as Debian
# wants them) in share/man/man1/, bash completion for the tools in
# share/bash-completion/completions/, README, user manual and licence texts in share/doc/vitrea/.
# Included at the end of the top-level list, once every program target exists;
# programs that a build does not have (no tools on Windows) are left out.
include(GNUInstallDirs)

install(TARGETS vitrea RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(VITREA_INSTALLED_TOOLS "")
foreach(tool vitrea-still vitrea-merge)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND VITREA_INSTALLED_TOOLS ${tool})
  endif()
endforeach()
# vitrea-farm is a script (made in tools/ at configure time); it runs the
# vitrea-still and vitrea-merge installed beside it.
set(VITREA_FARM_SCRIPT ${CMAKE_BINARY_DIR}/tools/vitrea-farm)
if(NOT WIN32 AND EXISTS ${VITREA_FARM_SCRIPT})
  install(PROGRAMS ${VITREA_FARM_SCRIPT} DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND VITREA_INSTALLED_TOOLS vitrea-farm)
endif()

# bash completion, one copy under each tool's name, where bash-completion
# looks for a command's completion the first time it is needed.
if(NOT WIN32)
  foreach(tool IN LISTS VITREA_INSTALLED_TOOLS)
    install(FILES ${CMAKE_SOURCE_DIR}/tools/vitrea.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${tool})
  endforeach()
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The user manual where the README's links find it, with the pictures it shows.
install(FILES ${CMAKE_SOURCE_DIR}/docs/manual.md ${CMAKE_SOURCE_DIR}/docs/chapel-64-frames.png
              ${CMAKE_SOURCE_DIR}/docs/noise-map-64-frames.png ${CMAKE_SOURCE_DIR}/docs/noise-480x270.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# Manual pages. The tools' pages are made by help2man from their own --help and
# --version, so they cannot drift from the programs; the demo takes no options
# but --help and --version, so its page is written by hand (docs/man/vitrea.1.in).
if(WIN32 OR CMAKE_CROSSCOMPILING)
  set(VITREA_MANPAGES_DEFAULT OFF)
else()
  set(VITREA_MANPAGES_DEFAULT ON)
endif()
option(VITREA_MANPAGES "Build and install the manual pages (needs help2man and gzip)" ${VITREA_MANPAGES_DEFAULT})
if(NOT VITREA_MANPAGES)
  return()
endif()
find_program(HELP2MAN_EXECUTABLE help2man)
find_program(GZIP_EXECUTABLE gzip)
find_program(AWK_EXECUTABLE awk)
if(NOT HELP2MAN_EXECUTABLE OR NOT GZIP_EXECUTABLE OR NOT AWK_EXECUTABLE)
  message(FATAL_ERROR "The manual pages need help2man, gzip and awk (Debian packages help2man, gzip, mawk); "
                      "install them or configure with -DVITREA_MANPAGES=OFF")
endif()

set(VITREA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${VITREA_MAN_DIR})
# The month and year of the pages; SOURCE_DATE_EPOCH, when set, makes them reproducible.
string(TIMESTAMP VITREA_MAN_DATE "%B %Y")
set(VITREA_MAN_PAGES vitrea)
set(VITREA_MAN_OUTPUTS ${VITREA_MAN_DIR}/vitrea.1.gz)

# vitrea_see_also(out name...): roff lines ".BR name (1)," for a SEE ALSO section.
function(vitrea_see_also out)
  set(lines "")
  foreach(name IN LISTS ARGN)
    string(REPLACE "-" "\\-" roff_name ${name})
    list(APPEND lines ".BR ${roff_name} (1)")
  endforeach()
  list(JOIN lines ",\n" text)
  if(text)
    string(APPEND text "\n")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
vitrea_see_also(VITREA_MAN_SEE_ALSO ${VITREA_INSTALLED_TOOLS})
# The demo's page gives the render settings of this build.
set(size "${RENDER_WIDTH}\\(mu${RENDER_HEIGHT}")
if(FULLSCREEN)
  set(VITREA_MAN_WINDOW "a full\\-screen window of ${size} pixels, switching the display to that mode for the run")
  set(VITREA_MAN_END ".PP\nWhen the run ends, the display mode and the mouse cursor are given back.")
  set(VITREA_MAN_OPEN_FAILURE "the display has no ${size} mode")
else()
  set(VITREA_MAN_WINDOW "a resizable window whose client area is ${size} pixels")
  set(VITREA_MAN_END "")
  set(VITREA_MAN_OPEN_FAILURE "there is no display")
endif()
if(ENFORCE_LIMITS)
  set(VITREA_MAN_ENFORCED "in this build they are")
  set(VITREA_MAN_AFTER_LIMIT "In this build, rendering stops there; vitrea prints \"Done; close window to quit\" and waits for you to end the run.")
else()
  set(VITREA_MAN_ENFORCED "in this build they are not")
  set(VITREA_MAN_AFTER_LIMIT "In this build, rendering goes on after it and the picture keeps converging.")
endif()
configure_file(${CMAKE_SOURCE_DIR}/docs/man/vitrea.1.in ${VITREA_MAN_DIR}/vitrea.1 @ONLY)
add_custom_command(OUTPUT ${VITREA_MAN_DIR}/vitrea.1.gz
  COMMAND ${GZIP_EXECUTABLE} -9nkf vitrea.1
  DEPENDS ${VITREA_MAN_DIR}/vitrea.1
  WORKING_DIRECTORY ${VITREA_MAN_DIR} VERBATIM)

set(VITREA_MAN_SUMMARY_vitrea-still "render the vitrea chapel headless into a PNG or OpenEXR picture")
set(VITREA_MAN_SUMMARY_vitrea-merge "combine vitrea still renders of disjoint frame ranges into one picture")
set(VITREA_MAN_SUMMARY_vitrea-farm "render one vitrea still on many cores or machines and merge the parts")
foreach(tool IN LISTS VITREA_INSTALLED_TOOLS)
  if(TARGET ${tool})
    set(directory $<TARGET_FILE_DIR:${tool}>)
    set(depends ${tool})
  else()
    get_filename_component(directory ${VITREA_FARM_SCRIPT} DIRECTORY)
    set(depends ${VITREA_FARM_SCRIPT})
  endif()
  # The other pages, as a help2man include file for the page's SEE ALSO section.
  set(others ${VITREA_MAN_PAGES} ${VITREA_INSTALLED_TOOLS})
  list(REMOVE_ITEM others ${tool})
  vitrea_see_also(see_also ${others})
  set(see_also "[SEE ALSO]\n${see_also}")
  file(CONFIGURE OUTPUT ${VITREA_MAN_DIR}/${tool}.h2m CONTENT "${see_also}" @ONLY)
  # help2man runs "./TOOL --help" and "./TOOL --version" from the tool's own
  # directory; man_tidy.awk keeps the examples a command a line.
  add_custom_command(OUTPUT ${VITREA_MAN_DIR}/${tool}.1.gz
    COMMAND ${HELP2MAN_EXECUTABLE} --no-info --name=${VITREA_MAN_SUMMARY_${tool}}
            --include=${VITREA_MAN_DIR}/${tool}.h2m --output=${VITREA_MAN_DIR}/${tool}.help2man ./${tool}
    COMMAND ${AWK_EXECUTABLE} -v out=${VITREA_MAN_DIR}/${tool}.1 -f ${CMAKE_SOURCE_DIR}/cmake/man_tidy.awk
            ${VITREA_MAN_DIR}/${tool}.help2man
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${VITREA_MAN_DIR}/${tool}.1
    DEPENDS ${depends} ${VITREA_MAN_DIR}/${tool}.h2m ${CMAKE_SOURCE_DIR}/cmake/man_tidy.awk
    WORKING_DIRECTORY ${directory}
    COMMENT "Manual page of ${tool}" VERBATIM)
  list(APPEND VITREA_MAN_OUTPUTS ${VITREA_MAN_DIR}/${tool}.1.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${VITREA_MAN_OUTPUTS})
install(FILES ${VITREA_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
