# The global fit at 256 points beside the simplex fit, and at 20,000 points.
add_executable(bench_global_fit ${CMAKE_CURRENT_LIST_DIR}/bench_global_fit.cpp)
target_compile_options(bench_global_fit PRIVATE -ffp-contract=off)
target_link_libraries(bench_global_fit PRIVATE quorvex_core benchmark::benchmark)
add_dependencies(benchmarks bench_global_fit)
