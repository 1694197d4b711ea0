# The win32 backend: window and WGL context, adapters, GDI glyph rasteriser and
# the resources (application manifest). Sets VITREA_BACKEND_SOURCES and
# VITREA_BACKEND_LIBS; included by the top-level CMakeLists.txt on Windows.
enable_language(RC)

set(VITREA_BACKEND_SOURCES
  ${CMAKE_SOURCE_DIR}/host/win32/window_win32.cpp
  ${CMAKE_SOURCE_DIR}/host/win32/adapters_win32.cpp
  ${CMAKE_SOURCE_DIR}/atlas/glyphs_gdi.cpp
  ${CMAKE_SOURCE_DIR}/host/win32/vitrea.rc)
set(VITREA_BACKEND_LIBS opengl32 gdi32 user32)

# The manifest comes from vitrea.rc; windres needs its folder to find it.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/host/win32/vitrea.rc APPEND PROPERTY
  INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/host/win32)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/host/win32/vitrea.rc APPEND PROPERTY
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/host/win32/vitrea.manifest)

if(MINGW)
  # Self-contained executables: no libgcc, libstdc++ or winpthread DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
elseif(MSVC)
  # The linker would add a manifest of its own beside the one in vitrea.rc.
  add_link_options(/MANIFEST:NO)
endif()

# A check of the GDI glyph picture and its distance transform, run by
# scripts/test_windows.sh under Wine; not part of the shipped program.
option(VITREA_WIN32_CHECKS "Build the win32 backend's check programs" OFF)
if(VITREA_WIN32_CHECKS)
  add_executable(vitrea_gdi_atlas_check
    ${CMAKE_SOURCE_DIR}/tests/win32/gdi_atlas_check.cpp ${CMAKE_SOURCE_DIR}/atlas/glyphs_gdi.cpp)
  target_include_directories(vitrea_gdi_atlas_check PRIVATE ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/atlas)
  target_link_libraries(vitrea_gdi_atlas_check PRIVATE vitrea_transform gdi32 user32)
endif()
