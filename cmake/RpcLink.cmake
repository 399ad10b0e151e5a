# The libraries behind the daemon protocol. Included from the top-level
# CMakeLists.txt after find_package(PkgConfig), find_package(gRPC) and
# find_package(Protobuf); defines the link targets
#   orv_http2     libnghttp2, the HTTP/2 framing under the tool's own client
#                 (every target that links the RPC layer)
#   orv_rpc_tool  the lite protobuf runtime: the tool
#   orv_rpc_full  gRPC C++ and the full protobuf runtime: the simulator, the
#                 tests' servers, benchmarks
# and orv_program_link(target) for the tool's own link options.
#
# Everything is linked as the system's shared libraries: the tool's process
# maps libc, libstdc++, libprotobuf-lite and libnghttp2, no thread is started
# and no copy of an archive library is carried in the binary.
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
add_library(orv_http2 INTERFACE)
target_link_libraries(orv_http2 INTERFACE PkgConfig::NGHTTP2)

add_library(orv_rpc_tool INTERFACE)
target_link_libraries(orv_rpc_tool INTERFACE protobuf::libprotobuf-lite)
add_library(orv_rpc_full INTERFACE)
target_link_libraries(orv_rpc_full INTERFACE gRPC::grpc++ protobuf::libprotobuf Threads::Threads)

# The relative relocations of a position-independent program (vtables, the
# generated message tables) are much of what the loader does at start-up;
# packed (DT_RELR, glibc 2.36 and binutils 2.38 on), it does them in a
# fraction of the time.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" ORV_HAVE_PACKED_RELOCS)
function(orv_program_link target)
  if(ORV_HAVE_PACKED_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()
