# cmake -DBUILD_DIR=... -DDOWN=<target or empty> -DUP=<target> -DMISSING=<header> -P RunProbe.cmake
# DOWN must build; UP must fail because MISSING is not found, not for some other reason.
function(build target result output)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE r OUTPUT_VARIABLE o ERROR_VARIABLE o)
  set(${result} ${r} PARENT_SCOPE)
  set(${output} "${o}" PARENT_SCOPE)
endfunction()

if(DOWN)
  build(${DOWN} r o)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "${DOWN}: a header of the layer below did not compile:\n${o}")
  endif()
endif()
build(${UP} r o)
if(r EQUAL 0)
  message(FATAL_ERROR "${UP}: ${MISSING}, a header above the layer, was found")
endif()
string(REPLACE "." "\\." missing_re "${MISSING}")
if(NOT o MATCHES "${missing_re}'?:? (No such file|file not found)")
  message(FATAL_ERROR "${UP}: failed, but not on ${MISSING} missing:\n${o}")
endif()
message(STATUS "${UP}: ${MISSING} not found, as it should be")
