# The mass table: rows per second into memory and into a file, and the number formatting alone.
if(TARGET oligomass_table)
  add_executable(bench_oligomass ${CMAKE_CURRENT_LIST_DIR}/bench_oligomass.cpp)
  target_link_libraries(bench_oligomass PRIVATE oligomass_table benchmark::benchmark)
  add_dependencies(benchmarks bench_oligomass)
endif()
