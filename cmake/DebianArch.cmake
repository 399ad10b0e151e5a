# ORV_DEB_HOST_ARCH: dpkg's name of the architecture the build is for, as
# dpkg-buildpackage hands it down (DEB_HOST_ARCH), else as dpkg-architecture
# names the compiler's multiarch directory (CMAKE_LIBRARY_ARCHITECTURE: the
# target's when cross-building). Empty without either, or without dpkg.
# Included once project() has found the compilers.
if(DEFINED ORV_DEB_HOST_ARCH)
  return()
endif()
set(ORV_DEB_HOST_ARCH "$ENV{DEB_HOST_ARCH}")
find_program(ORV_DPKG_ARCHITECTURE dpkg-architecture)
if(ORV_DEB_HOST_ARCH STREQUAL "" AND ORV_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  # It warns when the multiarch name is not the GNU type (i386-linux-gnu,
  # i686-linux-gnu), and still answers.
  execute_process(COMMAND ${ORV_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE}
                          -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE ORV_DEB_HOST_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
