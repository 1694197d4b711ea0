# Start-up costs: context, glyph atlas stages, shader compile and link, first
# frames, cold and warm shader cache (llvmpipe, SDL's offscreen driver). A plain
# program that prints a markdown table: build/bench/bench_startup [WxH]...
if(VITREA_BACKEND STREQUAL sdl)
  add_executable(bench_startup bench_startup.cpp ${VITREA_RENDERER_SOURCES} ${VITREA_BACKEND_SOURCES})
  vitrea_settings(bench_startup FULLSCREEN 0 ENFORCE_LIMITS 0)
  target_link_libraries(bench_startup PRIVATE vitrea_shaders vitrea_transform ${VITREA_BACKEND_LIBS})
endif()
