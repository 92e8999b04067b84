# bench_batch: reading and fitting one curve, and the batch mode's throughput.
add_executable(bench_batch ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch.cpp)
target_link_libraries(bench_batch PRIVATE quorvex_core benchmark::benchmark)
target_compile_definitions(bench_batch PRIVATE
  EXAMPLE_CURVES="${PROJECT_SOURCE_DIR}/examples/curves")
add_dependencies(benchmarks bench_batch)
