# Installation: the library and its headers (the C interface and the C++ classes over it), the
# command-line tracker, the demonstration models, a CMake package (find_package(siamtrack 0.2)
# gives siamtrack::siamtrack) and a pkg-config file (siamtrack.pc); the Python binding installs
# itself (bindings/python/CMakeLists.txt).
# Everything is relocatable: `cmake --install <build> --prefix <anywhere>` gives a working tree.
#
# Components, one per Debian package (cmake/SiamtrackPackaging.cmake):
#   runtime  the shared library (libsiamtrack.so.MAJOR.MINOR.PATCH and its SONAME link)
#   dev      the headers, the development link libsiamtrack.so, the CMake and pkg-config files
#   tools    the command-line tracker, the demonstration models and the contact sheet
#            (tools/contact_sheet)
#   python   the Python binding
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SIAMTRACK_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/siamtrack")

target_include_directories(siamtrack PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS siamtrack EXPORT siamtrackTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/siamtrack.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/siamtrack/tracker.hpp
              ${PROJECT_SOURCE_DIR}/include/siamtrack/opencv.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/siamtrack COMPONENT dev)

if(TARGET siamtrack_tool)
  # The installed program finds the library relative to itself, unless the library goes to a
  # folder the system's loader searches anyway (/usr/lib/<triplet> for the Debian packages).
  list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
  if(NOT WIN32 AND system_libdir EQUAL -1)
    set_target_properties(siamtrack_tool PROPERTIES
                          INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS siamtrack_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(TARGET demo_models)
  install(FILES ${SIAMTRACK_DEMO_MODELS_DIR}/demo_template.mnn
                ${SIAMTRACK_DEMO_MODELS_DIR}/demo_search.mnn
          DESTINATION ${CMAKE_INSTALL_DATADIR}/siamtrack/models OPTIONAL COMPONENT tools)
endif()
if(TARGET siamtrack_tool AND EXISTS ${SIAMTRACK_TRAINED_MODELS_DIR}/search.mnn)
  install(FILES ${SIAMTRACK_TRAINED_MODELS_DIR}/template.mnn
                ${SIAMTRACK_TRAINED_MODELS_DIR}/search.mnn
                ${SIAMTRACK_TRAINED_MODELS_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/siamtrack/models/${SIAMTRACK_TRAINED_MODELS_NAME}
          COMPONENT tools)
endif()

# CMake package.
install(EXPORT siamtrackTargets NAMESPACE siamtrack:: FILE siamtrackTargets.cmake
        DESTINATION ${SIAMTRACK_CMAKE_DIR} COMPONENT dev)
file(WRITE ${PROJECT_BINARY_DIR}/siamtrackConfig.cmake
     "# siamtrack: single-object tracking library. Target: siamtrack::siamtrack\n"
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/siamtrackTargets.cmake\")\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/siamtrackConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/siamtrackConfig.cmake
              ${PROJECT_BINARY_DIR}/siamtrackConfigVersion.cmake
        DESTINATION ${SIAMTRACK_CMAKE_DIR} COMPONENT dev)

# pkg-config file; the prefix is found from the file's own place.
file(RELATIVE_PATH siamtrack_pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" siamtrack_pc_to_prefix "${siamtrack_pc_to_prefix}")
file(WRITE ${PROJECT_BINARY_DIR}/siamtrack.pc
     "prefix=\${pcfiledir}/${siamtrack_pc_to_prefix}\n"
     "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
     "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n"
     "\n"
     "Name: siamtrack\n"
     "Description: Single-object tracking with a Siamese region-proposal network\n"
     "Version: ${PROJECT_VERSION}\n"
     "Libs: -L\${libdir} -lsiamtrack\n"
     "Cflags: -I\${includedir}\n")
install(FILES ${PROJECT_BINARY_DIR}/siamtrack.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)
