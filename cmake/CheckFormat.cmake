# cmake -DCLANG_FORMAT=... -DROOT=... -P CheckFormat.cmake
# Fails, listing the files, when a C++ source differs from its clang-format.
file(GLOB_RECURSE sources LIST_DIRECTORIES false
  "${ROOT}/src/*.cpp" "${ROOT}/src/*.h"
  "${ROOT}/tools/*.cpp" "${ROOT}/tools/*.h"
  "${ROOT}/tests/*.cpp" "${ROOT}/tests/*.h")
set(unformatted "")
foreach(f IN LISTS sources)
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${f}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    list(APPEND unformatted ${f})
  endif()
endforeach()
if(unformatted)
  list(JOIN unformatted "\n  " shown)
  message(FATAL_ERROR "not formatted with clang-format -i:\n  ${shown}")
endif()
