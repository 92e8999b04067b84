# The JPK readers' targets: properties parsing, channel decoding, whole archives from memory, and
# the zip directory under them.
foreach(target fuzz_jpk_properties fuzz_jpk_channels fuzz_jpk_archive fuzz_zip_directory)
  add_executable(${target} ${target}.cpp)
  target_compile_options(${target} PRIVATE ${fuzz_flags})
  target_link_options(${target} PRIVATE ${fuzz_flags})
  target_link_libraries(${target} PRIVATE quorvex_core)
endforeach()
