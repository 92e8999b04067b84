# The two fits of a 256-point retreat trace.
add_executable(bench_fits ${CMAKE_CURRENT_LIST_DIR}/bench_fits.cpp)
target_compile_options(bench_fits PRIVATE -ffp-contract=off)
target_link_libraries(bench_fits PRIVATE quorvex_core benchmark::benchmark)
add_dependencies(benchmarks bench_fits)
