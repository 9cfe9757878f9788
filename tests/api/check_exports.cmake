# Fails unless the shared library LIBRARY exports exactly the functions of siamtrack.h.
# Usage: cmake -DNM=<nm> -DLIBRARY=<libsiamtrack.so> -P check_exports.cmake
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
set(expected
    siamtrack_last_error siamtrack_model_load siamtrack_model_release siamtrack_tracker_create
    siamtrack_tracker_init siamtrack_tracker_release siamtrack_tracker_update
    track_init track_init_checked track_last_error track_run track_run_checked)
# Symbols the linker itself defines in every shared object.
set(linker_defined _init _fini _edata _end __bss_start)
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    list(FIND linker_defined "${name}" linker_index)
    if(linker_index EQUAL -1)
      list(APPEND found "${name}")
    endif()
  endif()
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols: ${found}\nexpected exactly: ${expected}")
endif()
message(STATUS "exported symbols: ${found}")
