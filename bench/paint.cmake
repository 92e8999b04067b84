# bench_paint: one paint of the plot window over a 20,000-point curve (needs the windows).
if(TARGET quorvex_ui)
  add_executable(bench_paint ${CMAKE_CURRENT_LIST_DIR}/bench_paint.cpp)
  target_link_libraries(bench_paint PRIVATE quorvex_ui benchmark::benchmark)
  add_dependencies(benchmarks bench_paint)
endif()
