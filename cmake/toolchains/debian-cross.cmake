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
if(ORV_DEB_ARCH STREQUAL "s390x")
  set(_orv_processor s390x)
  set(_orv_gnu_type s390x-linux-gnu)
  set(_orv_multiarch s390x-linux-gnu)
  set(_orv_qemu qemu-s390x-static)
elseif(ORV_DEB_ARCH STREQUAL "arm64")
  set(_orv_processor aarch64)
  set(_orv_gnu_type aarch64-linux-gnu)
  set(_orv_multiarch aarch64-linux-gnu)
  set(_orv_qemu qemu-aarch64-static)
elseif(ORV_DEB_ARCH STREQUAL "armhf")
  set(_orv_processor arm)
  set(_orv_gnu_type arm-linux-gnueabihf)
  set(_orv_multiarch arm-linux-gnueabihf)
  set(_orv_qemu qemu-arm-static)
elseif(ORV_DEB_ARCH STREQUAL "i386")
  # The compilers are named for the GNU type, the library directory for the
  # architecture; an x86-64 kernel runs i386 binaries itself.
  set(_orv_processor i686)
  set(_orv_gnu_type i686-linux-gnu)
  set(_orv_multiarch i386-linux-gnu)
  set(_orv_qemu "")
else()
  message(FATAL_ERROR "debian-cross.cmake: ORV_DEB_ARCH \"${ORV_DEB_ARCH}\" is none of "
                      "s390x, arm64, armhf, i386")
endif()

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

if(_orv_qemu)
  find_program(_orv_qemu_path ${_orv_qemu})
  if(NOT _orv_qemu_path)
    message(FATAL_ERROR "${_orv_qemu} runs the ${ORV_DEB_ARCH} binaries of the build "
                        "(install qemu-user-static)")
  endif()
  # -L: the target's dynamic loader and libraries, installed with dpkg in /.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_orv_qemu_path} -L /)
endif()
