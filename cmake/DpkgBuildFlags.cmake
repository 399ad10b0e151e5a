# The distribution's compiler and linker flags, as dpkg-buildflags gives them
# with every hardening feature on (stack protector, _FORTIFY_SOURCE, full
# RELRO with immediate binding, PIE; Debian 12's dpkg has no control-flow or
# stack-clash protection flag, so hardening-check reports those missing and
# exits 1). Included from
# the top-level CMakeLists.txt before any target when ORV_DPKG_BUILDFLAGS is
# ON (the "package" preset).
#
# CMake reads no CPPFLAGS, so the preprocessor flags go with the compiler
# flags. The build type's flags come after these on the command line, so the
# Release build keeps its -O3 and -DNDEBUG. dpkg-buildflags maps the source
# directory to "." in the debug information (-ffile-prefix-map), which keeps
# the build reproducible wherever the tree is checked out.
#
# The flags are those of the architecture the build is for: a cross build
# gets the target's (DEB_HOST_ARCH), as dpkg-buildpackage -a gives them.
find_program(ORV_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/DebianArch.cmake)
set(_orv_host_arch "")
if(ORV_DEB_HOST_ARCH)
  set(_orv_host_arch DEB_HOST_ARCH=${ORV_DEB_HOST_ARCH})
endif()

function(orv_dpkg_flags out)
  set(flags "")
  foreach(kind IN LISTS ARGN)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${_orv_host_arch}
              ${ORV_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    string(APPEND flags " ${value}")
  endforeach()
  string(STRIP "${flags}" flags)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

orv_dpkg_flags(ORV_DPKG_CFLAGS CPPFLAGS CFLAGS)
orv_dpkg_flags(ORV_DPKG_CXXFLAGS CPPFLAGS CXXFLAGS)
orv_dpkg_flags(ORV_DPKG_LDFLAGS LDFLAGS)
string(APPEND CMAKE_C_FLAGS " ${ORV_DPKG_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${ORV_DPKG_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ORV_DPKG_LDFLAGS}")
message(STATUS "dpkg-buildflags: CXXFLAGS ${ORV_DPKG_CXXFLAGS}; LDFLAGS ${ORV_DPKG_LDFLAGS}")
