# The RPC libraries (gRPC, absl, protobuf) linked statically, zlib and libc
# staying shared. Included from the top-level CMakeLists.txt after
# find_package(PkgConfig); sets ORV_RPC_LINK, the link items of the control
# protocol library, and defines orv_static_runtime(target).
#
# The daemon speaks plaintext over a Unix socket, so the build without TLS
# serves: loading OpenSSL at every start (and binding its thousands of
# symbols) cost more than everything else the tool does to print its version.
if(ORV_STATIC_RPC)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l grpc++ protobuf
                  OUTPUT_VARIABLE _rpc_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(_rpc_libs)
  set(ORV_RPC_LIBS "")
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
      list(APPEND ORV_RPC_LIBS ${ORV_STATIC_${lib}})
    endif()
  endforeach()
  set(ORV_RPC_LINK -Wl,--start-group ${ORV_RPC_LIBS} -Wl,--end-group ${_shared_tail})
else()
  set(ORV_RPC_LINK gRPC::grpc++ protobuf::libprotobuf)
endif()

# With gRPC and protobuf linked in, most of the start-up time went to the
# dynamic loader binding some 1,700 references into libstdc++; linking the
# C++ runtime in as well (fmt is header-only) leaves the program only libc,
# zlib and libyaml. Not under the sanitizers, whose runtimes need the shared
# one.
function(orv_static_runtime target)
  if(ORV_STATIC_RPC AND NOT ORV_SANITIZE AND NOT ORV_TSAN)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
