# Host shell tests: the main loop on the fake backend (shipped limits, and a
# second build with ENFORCE_LIMITS on), the renderer on llvmpipe, and the real
# binaries under Xvfb (label xvfb; they skip when Xvfb or xdotool is missing).

# The fake backend and its child-process runner, with a recording renderer.
add_library(vitrea_fake_backend STATIC
  fake/platform_fake.cpp fake/renderer_fake.cpp fake/fake_run.cpp)
target_include_directories(vitrea_fake_backend PUBLIC
  ${CMAKE_SOURCE_DIR}/host ${CMAKE_CURRENT_SOURCE_DIR}/fake)
# Its glyph rasteriser stands in for the atlas's own.
target_include_directories(vitrea_fake_backend PRIVATE ${CMAKE_SOURCE_DIR}/atlas)

# vitrea_add_loop_test(name source [settings...]): main_loop.cpp built with
# the shipped limits (or those given) and linked with the fake backend.
function(vitrea_add_loop_test name source)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/host/main_loop.cpp ${CMAKE_SOURCE_DIR}/host/gl_entry_points.cpp
    ${CMAKE_SOURCE_DIR}/host/image_shader_only.cpp ${source})
  vitrea_settings(${name} WIDTH 1920 HEIGHT 1080 FULLSCREEN 1 MAX_FRAMES 1024
    MAX_PRECALC_SECONDS 30.0 ENFORCE_LIMITS 0 PROGRESS_INTERVAL 40 ${ARGN})
  target_link_libraries(${name} PRIVATE vitrea_fake_backend GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VITREA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "host;quick")
endfunction()

vitrea_add_loop_test(host_loop_test host_loop_test.cpp)
vitrea_add_loop_test(host_enforced_test host_enforced_test.cpp ENFORCE_LIMITS 1)

# The renderer on llvmpipe through SDL's offscreen driver.
vitrea_add_gl_test(host_renderer_gltest host_renderer_gltest.cpp)

# The real binaries under Xvfb: the shipped 1920 x 1080 full screen on a
# display without that mode (its box dismissed, or the program ended by
# SIGTERM while the box shows), and a small windowed build ended with Esc.
vitrea_add_demo(vitrea_failtest WIDTH 1920 HEIGHT 1080 FULLSCREEN 1 ENFORCE_LIMITS 0)
vitrea_add_demo(vitrea_smoke WIDTH 64 HEIGHT 36 FULLSCREEN 0)
vitrea_add_demo(vitrea_fullsmoke WIDTH 64 HEIGHT 36 FULLSCREEN 1)
# Frames of a second or more, long enough to press Esc during one.
vitrea_add_demo(vitrea_slowsmoke WIDTH 480 HEIGHT 270 FULLSCREEN 0)
foreach(pair "fullscreen_failure_xvfb;vitrea_failtest" "failure_box_signal_xvfb;vitrea_failtest"
             "windowed_smoke_xvfb;vitrea_smoke")
  list(GET pair 0 script)
  list(GET pair 1 demo)
  add_test(NAME host_${script} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/smoke/${script}.sh $<TARGET_FILE:${demo}>)
  set_tests_properties(host_${script} PROPERTIES LABELS xvfb TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()

# The small windowed build on a 16-bit screen without the Composite
# extension's 32-bit visual: no pixel format with 8 bits per colour or alpha.
add_test(NAME host_windowed_16bit_xvfb COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/smoke/windowed_smoke_xvfb.sh
  $<TARGET_FILE:vitrea_smoke> 1280x720x16 -extension Composite)
# A small full-screen build on a screen of its size losing the focus.
add_test(NAME host_fullscreen_focus_xvfb COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/smoke/fullscreen_focus_xvfb.sh
  $<TARGET_FILE:vitrea_fullsmoke>)
add_test(NAME host_esc_in_frame_xvfb COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/smoke/esc_in_frame_xvfb.sh
  $<TARGET_FILE:vitrea_slowsmoke>)
# The display lost in the middle of a long frame, where the cpu engine's
# threads are nearly always at work (the small build's frames leave them idle
# most of the time).
add_test(NAME host_display_lost_in_frame_xvfb COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/smoke/display_lost_xvfb.sh
  $<TARGET_FILE:vitrea_slowsmoke>)
set_tests_properties(host_windowed_16bit_xvfb host_fullscreen_focus_xvfb host_esc_in_frame_xvfb
  host_display_lost_in_frame_xvfb PROPERTIES LABELS xvfb TIMEOUT 600 SKIP_RETURN_CODE 77)

# Window events on the small windowed build under Xvfb: resizes, minimising,
# focus, close requests, Esc held down, window or context creation failing, the
# display lost, and the console written into a closed pipe.
# The closed-pipe run stalls before its window maps in the ASan build when the
# whole suite runs (seen twice in full sanitizer runs, never alone); until that
# is understood it runs in the plain build only.
set(VITREA_XVFB_SCRIPTS window_events_xvfb esc_held_xvfb context_failure_xvfb display_lost_xvfb)
if(NOT VITREA_SANITIZE)
  list(APPEND VITREA_XVFB_SCRIPTS closed_pipe_xvfb)
endif()
foreach(script ${VITREA_XVFB_SCRIPTS})
  add_test(NAME host_${script} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/smoke/${script}.sh $<TARGET_FILE:vitrea_smoke>)
  set_tests_properties(host_${script} PROPERTIES LABELS xvfb TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()

# On llvmpipe the demos render with the cpu engine; instrumented, it is a
# hundred times slower or more (a 64 x 36 frame takes seconds), too slow for
# these runs. In sanitizer builds they draw with the image shader, as on
# graphics hardware; the cpu engine has its own tests there.
if(VITREA_SANITIZE)
  list(TRANSFORM VITREA_XVFB_SCRIPTS PREPEND host_ OUTPUT_VARIABLE xvfbTests)
  set_property(TEST host_fullscreen_failure_xvfb host_failure_box_signal_xvfb host_windowed_smoke_xvfb
    host_windowed_16bit_xvfb host_fullscreen_focus_xvfb host_esc_in_frame_xvfb host_display_lost_in_frame_xvfb
    ${xvfbTests}
    APPEND PROPERTY ENVIRONMENT VITREA_ENGINE=gl)
endif()
