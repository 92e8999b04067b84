# bench_nanoscope: reading the public 16 x 16 Bruker force volume and a 64 x 64 one made from it
# (in the build tree), in points per second, beside bench_jpk's JPK map.
add_executable(bench_nanoscope ${CMAKE_CURRENT_LIST_DIR}/bench_nanoscope.cpp)
target_link_libraries(bench_nanoscope PRIVATE quorvex_core benchmark::benchmark)
target_compile_definitions(bench_nanoscope PRIVATE BENCH_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  BENCH_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/tests/data/afm-samples-pending")
add_dependencies(benchmarks bench_nanoscope)
