# Installs the build tree BUILD_DIR under WORK_DIR/prefix, then builds the host project
# HOST_SOURCE against it and runs both of its programs (with the installed demonstration
# models when there are any), the installed command-line tracker's --help, the installed
# Python binding (PYTHON: an interpreter with numpy) and the first complete program of README
# (built with pkg-config). A copy of the prefix elsewhere then tracks VIDEO (when given and
# present) with the copy's own models (and draws the boxes with the installed contact sheet),
# and fails once they are gone instead of reaching back into the build tree.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f include/siamtrack.h include/siamtrack/tracker.hpp include/siamtrack/opencv.hpp)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE pc_files ${prefix}/*/siamtrack.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})

run(${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK_DIR}/host -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)

set(models)
set(model_dir ${prefix}/share/siamtrack/models)
if(EXISTS ${model_dir}/demo_template.mnn AND EXISTS ${model_dir}/demo_search.mnn)
  set(models ${model_dir}/demo_template.mnn ${model_dir}/demo_search.mnn)
endif()
run(${WORK_DIR}/host/host_cmake ${models})
run(${WORK_DIR}/host/host_pkgconfig ${models})
if(EXISTS ${prefix}/bin/siamtrack)
  run(${prefix}/bin/siamtrack --help)
endif()

# The README's first complete program, built with pkg-config as the README says, runs on the
# installed models.
find_program(CC_PROGRAM NAMES cc gcc)
find_program(PKG_CONFIG_PROGRAM pkg-config)
if(README AND CC_PROGRAM AND PKG_CONFIG_PROGRAM AND models)
  file(READ ${README} readme)
  string(FIND "${readme}" "\n```c\n" at)
  math(EXPR at "${at} + 6")
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "\n```" end)
  string(SUBSTRING "${rest}" 0 ${end} program)
  file(WRITE ${WORK_DIR}/app.c "${program}\n")
  execute_process(COMMAND ${PKG_CONFIG_PROGRAM} --cflags --libs siamtrack
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${PKG_CONFIG_PROGRAM} --variable=libdir siamtrack
                  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  run(${CC_PROGRAM} ${WORK_DIR}/app.c ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/app)
  run(${WORK_DIR}/app ${models})
endif()
# The installed Python binding finds the installed library by itself: the one of this prefix.
if(PYTHON AND EXISTS ${PYTHON})
  file(GLOB_RECURSE python_module ${prefix}/*/siamtrack.py)
  list(GET python_module 0 python_module)
  get_filename_component(python_dir ${python_module} DIRECTORY)
  run(${CMAKE_COMMAND} -E env PYTHONPATH=${python_dir} ${PYTHON} -c
      "import siamtrack\nsiamtrack.Library()\nmaps = open('/proc/self/maps').read()\nassert '${prefix}/' in maps, 'the library of ${prefix} is not loaded'\nprint('python binding ok')")
endif()

# The installed program uses the models of its own prefix, wherever that prefix is.
if(EXISTS ${prefix}/bin/siamtrack AND models AND VIDEO AND EXISTS ${VIDEO})
  set(moved ${WORK_DIR}/moved)
  file(COPY ${prefix}/ DESTINATION ${moved})
  set(track ${moved}/bin/siamtrack track --video ${VIDEO} --box 282,378,52,132 --frames 3)
  run(${track} --out ${WORK_DIR}/moved.csv)
  # The installed contact sheet draws that run's boxes.
  if(PYTHON AND EXISTS ${PYTHON})
    run(${PYTHON} ${moved}/bin/siamtrack-contact-sheet ${VIDEO} ${WORK_DIR}/moved.csv
        ${WORK_DIR}/moved.png --every 1 --width 64)
    if(NOT EXISTS ${WORK_DIR}/moved.png)
      message(FATAL_ERROR "the installed siamtrack-contact-sheet wrote no sheet")
    endif()
  endif()
  file(REMOVE_RECURSE ${moved}/share/siamtrack/models)
  execute_process(COMMAND ${track} --out ${WORK_DIR}/moved-without-models.csv
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(rc EQUAL 0 OR NOT err MATCHES "demonstration models are missing" OR
     NOT err MATCHES "${moved}/bin/../share/siamtrack/models" OR
     err MATCHES "${BUILD_DIR}/models/demo")
    message(FATAL_ERROR "a copied prefix without models: exit ${rc}, expected a failure naming "
                        "${moved}/share/siamtrack/models and not the build tree:\n${err}")
  endif()
  message(STATUS "copied prefix: tracks with its own models, fails without them")
endif()
