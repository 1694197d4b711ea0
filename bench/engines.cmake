# Both engines of vitrea-still, samples per second at a few sizes.
if(TARGET vitrea_cpu AND TARGET vitrea-still)
  add_executable(bench_engines bench_engines.cpp ${CMAKE_SOURCE_DIR}/tools/still/engine_gl.cpp
    ${CMAKE_SOURCE_DIR}/tools/still/engine_cpu.cpp ${CMAKE_SOURCE_DIR}/tools/still/shader_hash.cpp
    ${VITREA_RENDERER_SOURCES} ${VITREA_BACKEND_SOURCES})
  vitrea_settings(bench_engines FULLSCREEN 0 ENFORCE_LIMITS 0)
  target_include_directories(bench_engines PRIVATE ${CMAKE_SOURCE_DIR}/tools/still)
  target_link_libraries(bench_engines PRIVATE vitrea_cpu vitrea_shaders vitrea_transform ${VITREA_BACKEND_LIBS})
endif()
