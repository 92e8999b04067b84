# bench_analysis: the Analysis window's Map tab showing a 128 x 128 force map.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(bench_analysis ${CMAKE_CURRENT_LIST_DIR}/bench_analysis.cpp)
target_link_libraries(bench_analysis PRIVATE quorvex_ui benchmark::benchmark Qt6::Widgets)
add_dependencies(benchmarks bench_analysis)
