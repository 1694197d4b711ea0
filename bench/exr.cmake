# OpenEXR picture benchmarks: encoding into memory and reading back with checks.
if(TARGET vitrea_tool_files)
  add_executable(bench_exr bench_exr.cpp)
  target_link_libraries(bench_exr PRIVATE vitrea_tool_files benchmark::benchmark_main)
endif()
