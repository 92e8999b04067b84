# The global fit at 256 points beside the simplex fit, and at 20,000 points.
add_executable(bench_global_fit ${CMAKE_CURRENT_LIST_DIR}/bench_global_fit.cpp)
target_compile_options(bench_global_fit PRIVATE -ffp-contract=off)
target_link_libraries(bench_global_fit PRIVATE quorvex_core benchmark::benchmark)
target_include_directories(bench_global_fit PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
# The measured sample beside the project; its case is skipped when the folder is absent.
set(bench_samples_dir "${PROJECT_SOURCE_DIR}/tests/data/afm-samples")
if(QUORVEX_SAMPLES_DIR)
  set(bench_samples_dir "${QUORVEX_SAMPLES_DIR}")
endif()
target_compile_definitions(bench_global_fit PRIVATE QUORVEX_SAMPLES_DIR="${bench_samples_dir}")
add_dependencies(benchmarks bench_global_fit)
