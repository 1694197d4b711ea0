# The still renderer's costs: image shader compile and link, its first draw,
# and frames at a few sizes (llvmpipe, SDL's offscreen driver).
if(VITREA_BACKEND STREQUAL sdl)
  add_executable(still_bench still_bench.cpp ${VITREA_RENDERER_SOURCES} ${VITREA_BACKEND_SOURCES})
  vitrea_settings(still_bench FULLSCREEN 0 ENFORCE_LIMITS 0)
  target_link_libraries(still_bench PRIVATE vitrea_shaders vitrea_transform ${VITREA_BACKEND_LIBS}
    benchmark::benchmark)
endif()
