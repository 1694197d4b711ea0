# The Debian package: "cmake --build build --target package" writes
# vitrea_<version>_<arch>.deb into the build directory with CPack's DEB
# generator. Library dependencies are computed by dpkg-shlibdeps (Debian
# packages dpkg-dev and file); the version is the project's.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

set(VITREA_PACKAGE_MAINTAINER "The vitrea authors <vitrea@example.org>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")

# Debian's own files, installed only into the package: the machine-readable
# copyright file and the changelog, which Debian requires in every package.
string(TIMESTAMP VITREA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/packaging VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vitrea)
set(CPACK_PACKAGE_VENDOR "the vitrea authors")
set(CPACK_PACKAGE_CONTACT "${VITREA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "progressive path tracer of a Gothic chapel, with a render farm driver")
set(CPACK_PACKAGE_DESCRIPTION "\
vitrea renders one still image, the interior of a small Gothic chapel, by
progressive path tracing in a GLSL 4.60 fragment shader; it runs on any
OpenGL driver, including Mesa's software renderer on machines without a GPU.
.
The package holds the full-screen demo vitrea, which shows the picture
converging frame by frame; vitrea-still, which renders it headless at any size
into PNG or OpenEXR files; vitrea-merge, which combines renders of disjoint
frame ranges into one picture; and vitrea-farm, which splits a render over the
cores of one machine, over machines through GNU parallel and ssh, or over a
Slurm cluster, and merges the parts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})

# One package from the program files and Debian's own files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Besides the libraries linked in: SDL loads EGL at run time for the offscreen
# renders, Mesa's drivers (llvmpipe) draw where there is no GPU, and the glyph
# atlas draws its symbols from DejaVu Sans, so every machine of a farm renders
# the same picture.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl1, libgl1-mesa-dri, fonts-dejavu-core")
# vitrea-farm runs jobs through GNU parallel over ssh and returns them with rsync,
# or through Slurm's client commands.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "parallel, rsync, openssh-client")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "slurm-client")

# A package is for every machine: one whose cpu engine was built for this
# machine's instruction set only is refused.
if(VITREA_CPU_TARGETS STREQUAL NATIVE)
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/refuse_native.cmake "message(FATAL_ERROR \"\
this build's cpu engine runs only on processors like this one (VITREA_CPU_TARGETS=NATIVE): \
configure it with -DVITREA_CPU_TARGETS=ALL before packaging\")\n")
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/refuse_native.cmake)
endif()
include(CPack)
