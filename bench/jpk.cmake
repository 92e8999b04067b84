# bench_jpk: reading a generated 10,000-curve JPK force map (our own writer makes it once, in the
# build tree), in curves and megabytes per second.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_executable(bench_jpk ${CMAKE_CURRENT_LIST_DIR}/bench_jpk.cpp)
target_include_directories(bench_jpk PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(bench_jpk PRIVATE quorvex_core benchmark::benchmark PkgConfig::BENCH_LIBZIP)
target_compile_definitions(bench_jpk PRIVATE BENCH_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(benchmarks bench_jpk)
