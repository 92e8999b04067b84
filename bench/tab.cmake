# bench_tab: a 20,000-point .tab curve read, mapped and fitted, and written.
add_executable(bench_tab ${CMAKE_CURRENT_LIST_DIR}/bench_tab.cpp)
target_compile_options(bench_tab PRIVATE -ffp-contract=off)
target_link_libraries(bench_tab PRIVATE quorvex_core benchmark::benchmark)
add_dependencies(benchmarks bench_tab)
