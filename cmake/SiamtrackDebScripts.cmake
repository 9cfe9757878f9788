# Run by CPack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS): takes out of
# libsiamtrack0 the postinst and postrm scripts that CPack writes for every package with a
# library in /usr/lib, each of which only runs ldconfig. The package's ldconfig trigger
# (packaging/debian/libsiamtrack0/triggers) does that job, and a postrm would keep the package
# in the "config-files" state ("rc") after `apt-get remove`: dpkg purges a removed package
# straight away only when it has neither conffiles nor a postrm.
#
# The control archive is rewritten with the two members deleted; the data archive, the other
# members and their order stay as CPack wrote them.
find_program(SIAMTRACK_AR ar REQUIRED)
find_program(SIAMTRACK_TAR tar REQUIRED)
find_program(SIAMTRACK_GZIP gzip REQUIRED)

function(siamtrack_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY "${work}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  set(checked_output "${out}" PARENT_SCOPE)
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^libsiamtrack0_.*\\.deb$")
    continue()
  endif()
  get_filename_component(folder "${deb}" DIRECTORY)
  set(work "${folder}/deb-scripts")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  siamtrack_checked(${SIAMTRACK_AR} t "${deb}")
  if(NOT checked_output MATCHES "(^|\n)control\\.tar\\.gz\n")
    message(FATAL_ERROR "${deb}: no control.tar.gz member:\n${checked_output}")
  endif()
  siamtrack_checked(${SIAMTRACK_AR} x "${deb}" control.tar.gz)
  siamtrack_checked(${SIAMTRACK_GZIP} -d control.tar.gz)
  siamtrack_checked(${SIAMTRACK_TAR} -tf control.tar)
  string(REGEX MATCHALL "(\\./)?post(inst|rm)\n" scripts "${checked_output}")
  string(REPLACE "\n" "" scripts "${scripts}")
  if(scripts)
    siamtrack_checked(${SIAMTRACK_TAR} --delete -f control.tar ${scripts})
    siamtrack_checked(${SIAMTRACK_GZIP} -9n control.tar)
    siamtrack_checked(${SIAMTRACK_AR} r "${deb}" control.tar.gz)
    message(STATUS "${name}: left out ${scripts} (the ldconfig trigger does their work)")
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()
