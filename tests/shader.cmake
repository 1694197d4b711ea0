# Image-shader tests through the GLSL harness (llvmpipe, offscreen).
add_library(vitrea_shader_harness STATIC shader_harness.cpp)
target_compile_definitions(vitrea_shader_harness PUBLIC VITREA_SHADER_DIR="${CMAKE_SOURCE_DIR}/shaders/image")
target_link_libraries(vitrea_shader_harness PUBLIC vitrea_gl_test_support)

# vitrea_add_shader_test(name sources...)
function(vitrea_add_shader_test name)
  vitrea_add_gl_test(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vitrea_shader_harness)
endfunction()

vitrea_add_shader_test(harness_gltest shader_harness_gltest.cpp)
vitrea_add_shader_test(shader_camera_gltest shader_camera_gltest.cpp)
vitrea_add_shader_test(shader_tracer_gltest shader_tracer_gltest.cpp)
vitrea_add_shader_test(shader_toolkit_gltest shader_toolkit_gltest.cpp)
# The embedded image shader text through glslangValidator; skipped where it is missing.
find_program(GLSLANG_VALIDATOR glslangValidator)
add_executable(shader_glslang_test shader_glslang_test.cpp)
target_include_directories(shader_glslang_test PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(shader_glslang_test PRIVATE vitrea_shaders)
add_test(NAME shader_glslang_test COMMAND shader_glslang_test ${CMAKE_CURRENT_BINARY_DIR}/image_shader.frag
  $<$<BOOL:${GLSLANG_VALIDATOR}>:${GLSLANG_VALIDATOR}>)
set_tests_properties(shader_glslang_test PROPERTIES SKIP_RETURN_CODE 77)
vitrea_add_shader_test(shader_scene_gltest shader_scene_gltest.cpp)
# A shader file missing from the tree fails the configure step.
add_test(NAME shader_files_configure_test
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/configure/shader_files_configure.sh ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND})
# The CPU engine's port of the shader, function by function against the GLSL.
if(TARGET vitrea_cpu)
  vitrea_add_shader_test(cpu_shader_gltest cpu_shader_gltest.cpp)
  target_link_libraries(cpu_shader_gltest PRIVATE vitrea_cpu)
  target_compile_options(cpu_shader_gltest PRIVATE -ffp-contract=off)
endif()
