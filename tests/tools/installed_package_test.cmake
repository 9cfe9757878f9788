# Installs the build tree BUILD_DIR under WORK_DIR/prefix, then builds the host project
# HOST_SOURCE against it and runs both of its programs (with the installed demonstration
# models when there are any), the installed command-line tracker's --help and the installed
# Python binding (PYTHON: an interpreter with numpy).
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
# The installed Python binding finds the installed library by itself.
if(PYTHON AND EXISTS ${PYTHON})
  run(${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/share/siamtrack/python
      ${PYTHON} -c "import siamtrack\nsiamtrack.Library()\nprint('python binding ok')")
endif()
