# The RPC libraries (gRPC, absl, protobuf) linked statically, zlib and libc
# staying shared. Included from the top-level CMakeLists.txt after
# find_package(PkgConfig), find_package(gRPC) and find_package(Protobuf);
# defines the link targets orv_rpc_tool (lite protobuf runtime: the tool) and
# orv_rpc_full (full runtime: the simulator, the tests' servers, benchmarks),
# and orv_packed_relocs(target).
#
# The daemon speaks plaintext over a Unix socket, so the build without TLS
# serves: loading OpenSSL at every start (and binding its thousands of
# symbols) cost more than everything else the tool does to print its version.
# --- RPC libraries: static by default, keeping zlib and libc shared. The
# daemon speaks plaintext over a Unix socket, so the build without TLS serves:
# loading OpenSSL at every start (and binding its thousands of symbols) cost
# more than everything else the tool does to print its version.
function(orv_rpc_link_line out)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l ${ARGN}
                  OUTPUT_VARIABLE _rpc_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(_rpc_libs)
  set(_static "")
  set(_shared_tail "")
  set(_seen "")
  foreach(flag IN LISTS _rpc_libs)
    string(REGEX REPLACE "^-l" "" lib "${flag}")
    # The variants without TLS, and no OpenSSL at all.
    if(lib MATCHES "^(grpc|grpc\\+\\+)$")
      set(lib ${lib}_unsecure)
    elseif(lib MATCHES "^(ssl|crypto)$")
      continue()
    endif()
    if(lib IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${lib})
    if(lib MATCHES "^(z|dl|pthread|atomic|rt|m)$")
      list(APPEND _shared_tail ${lib})
    else()
      find_library(ORV_STATIC_${lib} NAMES lib${lib}.a REQUIRED)
      list(APPEND _static ${ORV_STATIC_${lib}})
    endif()
  endforeach()
  set(${out} -Wl,--start-group ${_static} -Wl,--end-group ${_shared_tail} PARENT_SCOPE)
endfunction()

add_library(orv_rpc_tool INTERFACE)
add_library(orv_rpc_full INTERFACE)
if(ORV_STATIC_RPC)
  orv_rpc_link_line(_tool_line grpc++ protobuf-lite)
  orv_rpc_link_line(_full_line grpc++ protobuf)
  target_link_libraries(orv_rpc_tool INTERFACE ${_tool_line} Threads::Threads)
  target_link_libraries(orv_rpc_full INTERFACE ${_full_line} Threads::Threads)
else()
  target_link_libraries(orv_rpc_tool INTERFACE gRPC::grpc++ protobuf::libprotobuf-lite)
  target_link_libraries(orv_rpc_full INTERFACE gRPC::grpc++ protobuf::libprotobuf)
endif()

# The C++ runtime stays shared: fmt is linked as the system's shared libfmt
# (Debian ships no static one), which needs libstdc++.so.6 and libgcc_s, and
# one process must not carry a static and a shared copy of the runtime. The
# program so needs libc, zlib, libfmt and the C++ runtime.
#
# The relative relocations of a position-independent program this size
# (vtables, gRPC's tables) are most of what the loader does at start-up;
# packed (DT_RELR, glibc 2.36 and binutils 2.38 on), it does them in a
# fraction of the time.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" ORV_HAVE_PACKED_RELOCS)
function(orv_packed_relocs target)
  if(ORV_HAVE_PACKED_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()
