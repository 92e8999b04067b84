# bench_indentation: indentation fits per second on the shared samples' approach curves for each
# model, and a generated 128 x 128 JPK map through the batch mode with --indent and --jobs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_INDENT_LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_executable(bench_indentation ${CMAKE_CURRENT_LIST_DIR}/bench_indentation.cpp)
target_include_directories(bench_indentation PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(bench_indentation PRIVATE quorvex_core benchmark::benchmark
                      PkgConfig::BENCH_INDENT_LIBZIP)
set(bench_indent_samples "${PROJECT_SOURCE_DIR}/tests/data/afm-samples")
if(QUORVEX_SAMPLES_DIR)
  set(bench_indent_samples "${QUORVEX_SAMPLES_DIR}")
endif()
target_compile_definitions(bench_indentation PRIVATE
  QUORVEX_SAMPLES_DIR="${bench_indent_samples}" BENCH_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(benchmarks bench_indentation)
