# Every test registered in the build tree has a stable, readable name: letters, digits and
# "_", ".", "/", "-", ":" only (no spaces, quotes or bytes printed from a test parameter), and
# no two tests share one. A parameterised GoogleTest suite without a name generator gets its
# parameter printed into the name, which for a plain structure means its raw bytes, padding
# included, and so a name that changes from one build to the next.
# Usage: cmake -DCTEST=<ctest> -DBUILD_DIR=<build tree> -P check_test_names.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${CTEST}" --test-dir "${BUILD_DIR}" --show-only=json-v1
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${status})")
endif()
string(JSON count LENGTH "${listing}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "no tests listed in ${BUILD_DIR}")
endif()
math(EXPR last "${count} - 1")
set(seen "")
set(bad 0)
foreach(i RANGE ${last})
  string(JSON name GET "${listing}" tests ${i} name)
  if(NOT name MATCHES "^[A-Za-z0-9_./:-]+$")
    message(SEND_ERROR "test name with characters other than letters, digits and _./:- : ${name}")
    math(EXPR bad "${bad} + 1")
  elseif(name IN_LIST seen)
    message(SEND_ERROR "two tests named ${name}")
    math(EXPR bad "${bad} + 1")
  endif()
  list(APPEND seen "${name}")
endforeach()
message(STATUS "${count} test names, ${bad} bad")
