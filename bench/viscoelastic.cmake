# bench_viscoelastic: the power-law viscoelastic fit of a 2 x 1000-point curve (fit, intervals and
# the second reading), one evaluation of the Ting forces, and the elastic fit it starts from.
add_executable(bench_viscoelastic ${CMAKE_CURRENT_LIST_DIR}/bench_viscoelastic.cpp)
target_compile_options(bench_viscoelastic PRIVATE -ffp-contract=off)
target_link_libraries(bench_viscoelastic PRIVATE quorvex_core benchmark::benchmark)
add_dependencies(benchmarks bench_viscoelastic)
