# Debian packages with CPack, one per install component (cmake/SiamtrackInstall.cmake):
#   libsiamtrack0      runtime  the shared library (SONAME libsiamtrack.so.0)
#   libsiamtrack-dev   dev      header, development link, CMake package, pkg-config file
#   siamtrack-tools    tools    the command-line tracker, the demonstration models, the contact
#                               sheet
#   python3-siamtrack  python   the Python binding, in Debian's dist-packages
# scripts/package.sh configures a build with the prefix /usr and SIAMTRACK_DEBIAN_PACKAGES=ON,
# builds it and runs `cpack -G DEB`. Dependencies on other packages come from what the binaries
# link (dpkg-shlibdeps); those between the four packages are exact versions.
option(SIAMTRACK_DEBIAN_PACKAGES
       "Install the per-package Debian documents (copyright, changelog) for cpack -G DEB" OFF)

set(CPACK_PACKAGE_NAME siamtrack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The siamtrack developers")
set(SIAMTRACK_PACKAGE_CONTACT "siamtrack developers <siamtrack@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${SIAMTRACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link the library of the runtime package, which is not installed while packaging.
# (CPack expands no generator expressions: the library's build folder is spelled out.)
get_target_property(siamtrack_library_dir siamtrack LIBRARY_OUTPUT_DIRECTORY)
if(NOT siamtrack_library_dir)
  get_target_property(siamtrack_library_dir siamtrack BINARY_DIR)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${siamtrack_library_dir}")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

set(siamtrack_exact "libsiamtrack0 (= ${PROJECT_VERSION})")
# CPack indents the lines after the synopsis and turns empty lines into " .".
set(siamtrack_about
    "siamtrack follows one object through a video: a host gives it the first"
    "frame, a box around the object and two model files in MNN's format (a"
    "SiamRPN++ template and search network), then every later frame, and gets"
    "the object's box back. It carries its own inference engine for the models."
    "")
string(REPLACE ";" "\n" siamtrack_about "${siamtrack_about}")
# The synopsis, then the lines common to all four, then what the package holds.
function(siamtrack_deb_package component name section synopsis holds)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${synopsis}\n${siamtrack_about}\n${holds}" PARENT_SCOPE)
endfunction()

siamtrack_deb_package(runtime libsiamtrack0 libs
    "Siamese-network single-object tracker - shared library"
    "This package holds the shared library.")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/libsiamtrack0/triggers")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No postinst or postrm of CPack's: the trigger runs ldconfig, and without a postrm (and with no
# conffiles) `apt-get remove` leaves nothing behind (cmake/SiamtrackDebScripts.cmake).
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/SiamtrackDebScripts.cmake")

siamtrack_deb_package(dev libsiamtrack-dev libdevel
    "Siamese-network single-object tracker - development files"
    "This package holds the headers (C, and C++ classes over it), the CMake package\n(find_package(siamtrack)) and the pkg-config file.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${siamtrack_exact}")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
# include/siamtrack/opencv.hpp needs OpenCV's headers (the video module).
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "libopencv-dev")

siamtrack_deb_package(tools siamtrack-tools video
    "Siamese-network single-object tracker - command-line tracker"
    "This package holds the command-line tracker 'siamtrack', the hand-designed\ndemonstration model pair it uses when given no models, and\n'siamtrack-contact-sheet', which draws frames of a tracked video with their\nboxes on one image (with Python's OpenCV and numpy).")
# The contact sheet is a Python script; the tracker itself needs neither OpenCV's Python module
# nor numpy.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${siamtrack_exact}, python3:any")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "python3-opencv, python3-numpy")

siamtrack_deb_package(python python3-siamtrack python
    "Siamese-network single-object tracker - Python 3 binding"
    "This package holds the Python 3 module 'siamtrack' (ctypes, numpy frames).")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${siamtrack_exact}, python3:any, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)

if(SIAMTRACK_DEBIAN_PACKAGES)
  # Every package carries its copyright file and changelog in /usr/share/doc/<package>.
  find_program(SIAMTRACK_GZIP gzip REQUIRED)  # also used for the manual page
  set(changelog "${PROJECT_BINARY_DIR}/packaging/changelog")
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(component runtime dev tools python)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(doc "${PROJECT_BINARY_DIR}/packaging/${package}")
    file(MAKE_DIRECTORY "${doc}")
    file(WRITE "${doc}/changelog"
         "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
         "  * Release ${PROJECT_VERSION}.\n\n"
         " -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}\n")
    execute_process(COMMAND ${SIAMTRACK_GZIP} -9nf "${doc}/changelog" RESULT_VARIABLE gz)
    if(NOT gz EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${doc}/changelog")
    endif()
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" "${doc}/changelog.gz"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

include(CPack)
