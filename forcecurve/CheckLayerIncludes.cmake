# cmake -DROOT=<folder> -P CheckLayerIncludes.cmake
# Fails, naming each one, on a quoted include in ROOT/*/*.h or *.cpp that climbs out of the
# including file's folder ("../output/X.h") or names an absolute path: the compiler would find
# such a header beside the including file, past the layers' include roots.
if(NOT ROOT)
  message(FATAL_ERROR "CheckLayerIncludes: ROOT is not set")
endif()
file(GLOB files ${ROOT}/*/*.h ${ROOT}/*/*.cpp)
set(found)
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(/|[^\"]*\\.\\./)")
  foreach(line ${lines})
    file(RELATIVE_PATH name ${ROOT} ${file})
    string(STRIP "${line}" line)
    list(APPEND found "  ${name}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" found)
  message(FATAL_ERROR "Includes that leave the layers' include roots (name the header as "
                      "\"<layer>/Name.h\"):\n${found}")
endif()
