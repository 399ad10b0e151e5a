# The libraries behind the daemon protocol. Included from the top-level
# CMakeLists.txt after find_package(PkgConfig), find_package(gRPC) and
# find_package(Protobuf); defines the link targets
#   orv_http2     libnghttp2, the HTTP/2 framing under the tool's own client
#                 (every target that links the RPC layer)
#   orv_rpc_tool  the lite protobuf runtime: the tool
#   orv_rpc_full  gRPC C++ and the full protobuf runtime: the simulator, the
#                 tests' servers, benchmarks (only where gRPC C++ was found)
#
# Everything is linked as the system's shared libraries: the tool's process
# maps libc, libstdc++, libprotobuf-lite and libnghttp2, no thread is started
# and no copy of an archive library is carried in the binary.
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
add_library(orv_http2 INTERFACE)
target_link_libraries(orv_http2 INTERFACE PkgConfig::NGHTTP2 ${CMAKE_DL_LIBS})

add_library(orv_rpc_tool INTERFACE)
target_link_libraries(orv_rpc_tool INTERFACE protobuf::libprotobuf-lite)
if(TARGET gRPC::grpc++)
  add_library(orv_rpc_full INTERFACE)
  target_link_libraries(orv_rpc_full INTERFACE gRPC::grpc++ protobuf::libprotobuf Threads::Threads)
endif()
