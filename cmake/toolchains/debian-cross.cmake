# Cross-building on Debian with the archive's cross compilers and the
# target's libraries installed alongside the build machine's (multiarch):
# the sysroot is /, the target's libraries and pkg-config files are in
# /usr/lib/<multiarch>. Included by the toolchain file of each architecture,
# which sets ORV_DEB_ARCH (dpkg's name of the architecture) first. Needs
# g++-12-<triplet> and, to run the target's binaries (the manual page, the
# tests), qemu-user-static.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake ...
#
# binfmt_misc is not relied upon: the build and ctest start each target
# binary through CMAKE_CROSSCOMPILING_EMULATOR.

# Per architecture: CMake's processor name, the GNU type the compilers are
# named for, the multiarch directory of the libraries (i386's differs from
# its GNU type), and the emulator ("-": an x86-64 kernel runs i386 binaries
# itself).
set(_orv_targets
    "s390x  s390x    s390x-linux-gnu      s390x-linux-gnu      qemu-s390x-static"
    "arm64  aarch64  aarch64-linux-gnu    aarch64-linux-gnu    qemu-aarch64-static"
    "armhf  arm      arm-linux-gnueabihf  arm-linux-gnueabihf  qemu-arm-static"
    "i386   i686     i686-linux-gnu       i386-linux-gnu       -")
set(_orv_row "")
foreach(row IN LISTS _orv_targets)
  string(REGEX REPLACE " +" ";" row "${row}")
  list(GET row 0 arch)
  if(arch STREQUAL "${ORV_DEB_ARCH}")
    set(_orv_row ${row})
  endif()
endforeach()
if(NOT _orv_row)
  message(FATAL_ERROR "debian-cross.cmake: ORV_DEB_ARCH \"${ORV_DEB_ARCH}\" is none of "
                      "s390x, arm64, armhf, i386")
endif()
list(GET _orv_row 1 _orv_processor)
list(GET _orv_row 2 _orv_gnu_type)
list(GET _orv_row 3 _orv_multiarch)
list(GET _orv_row 4 _orv_qemu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_orv_processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${_orv_multiarch})
set(CMAKE_C_COMPILER ${_orv_gnu_type}-gcc-12)
set(CMAKE_CXX_COMPILER ${_orv_gnu_type}-g++-12)

# Programs (protoc, grpc_cpp_plugin) are the build machine's; libraries,
# headers and packages' CMake files the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${_orv_multiarch}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

if(NOT _orv_qemu STREQUAL "-")
  find_program(_orv_qemu_path ${_orv_qemu})
  if(NOT _orv_qemu_path)
    message(FATAL_ERROR "${_orv_qemu} runs the ${ORV_DEB_ARCH} binaries of the build "
                        "(install qemu-user-static)")
  endif()
  # -L: the target's dynamic loader and libraries, installed with dpkg in /.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_orv_qemu_path} -L /)
endif()
