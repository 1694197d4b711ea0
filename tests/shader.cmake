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
