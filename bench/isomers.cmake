# The counting formulas against the brute-force enumeration they replace.
add_executable(bench_isomers ${CMAKE_CURRENT_LIST_DIR}/bench_isomers.cpp)
target_link_libraries(bench_isomers PRIVATE isomers_core benchmark::benchmark)
add_dependencies(benchmarks bench_isomers)
