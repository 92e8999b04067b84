# bench_scale: a generated 64 x 64 JPK map of 2 x 1000 noisy points a curve (and a 128 x 128 one
# for the Map tab fill): reading vs inflating alone, opening the last curve vs the first, and
# the Map tab's fill with every core. make-jpk-map writes such maps (bench/scale-batch uses it
# for the --jobs comparison).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SCALE_LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_executable(make-jpk-map ${CMAKE_CURRENT_LIST_DIR}/make_jpk_map.cpp)
target_include_directories(make-jpk-map PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(make-jpk-map PRIVATE PkgConfig::SCALE_LIBZIP)
add_executable(bench_scale ${CMAKE_CURRENT_LIST_DIR}/bench_scale.cpp)
target_link_libraries(bench_scale PRIVATE quorvex_core benchmark::benchmark PkgConfig::SCALE_LIBZIP)
target_compile_definitions(bench_scale PRIVATE BENCH_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  MAKE_JPK_MAP="$<TARGET_FILE:make-jpk-map>")
add_dependencies(bench_scale make-jpk-map)
add_dependencies(benchmarks bench_scale make-jpk-map)
# The references of bench/scale-batch: inflating alone (zlib, libdeflate, ISA-L) and busy threads.
find_package(ZLIB REQUIRED)
pkg_check_modules(SCALE_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(SCALE_ISAL REQUIRED IMPORTED_TARGET libisal)
add_executable(zip-reference ${CMAKE_CURRENT_LIST_DIR}/zip_reference.cpp)
target_link_libraries(zip-reference PRIVATE quorvex_formats PkgConfig::SCALE_LIBDEFLATE
  PkgConfig::SCALE_ISAL ZLIB::ZLIB Threads::Threads)
add_dependencies(benchmarks zip-reference)
