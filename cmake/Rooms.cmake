# The tool's code, one static library a folder of src (a room), each linking
# only the rooms below it. Included from the top-level CMakeLists.txt once the
# protocol's lite library (orv_proto_lite), the generated headers
# (UNICODE_TABLES, COMPLETION_SCRIPTS) and the link targets of
# cmake/RpcLink.cmake are defined.
#
#   floor 1  core, encode
#   floor 2  cli, term, rpc, signin, dnsmode
#   floor 3  settings, status
#   floor 4  orvctl: the commands (orv_commands) and main
#
# Each room's headers are reached through an include root of its own,
# <build>/rooms/<room>, that holds only a link named <room> to src/<room>: a
# file sees the headers of its own room and of the rooms its room links, so
# that an include of a room above, or of one beside that it does not link,
# fails to compile. A room links another PUBLIC when its headers include that
# room's, else PRIVATE.
#
# Besides the rooms: orv_base, the generic rooms together (the simulator), and
# orv_app, everything together (the tool's main, the tests, the fuzz targets,
# the benchmarks, the manual page's generator).

function(orv_room room)
  cmake_parse_arguments(ROOM "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${room}/*.cc)
  list(FILTER _sources EXCLUDE REGEX "/orvctl/main\\.cc$")
  set(_target orv_${room})
  if(room STREQUAL "orvctl")
    set(_target orv_commands)
  endif()
  add_library(${_target} STATIC ${_sources} ${ROOM_SOURCES})
  set(_root ${CMAKE_BINARY_DIR}/rooms/${room})
  file(MAKE_DIRECTORY ${_root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${room} ${_root}/${room} SYMBOLIC)
  target_include_directories(${_target} PUBLIC ${_root})
  target_link_libraries(${_target} PUBLIC ${ROOM_PUBLIC} PRIVATE ${ROOM_PRIVATE})
endfunction()

# Generated headers, each seen by the one file that includes it.
set(_generated_root ${CMAKE_BINARY_DIR}/gen)

orv_room(core SOURCES ${UNICODE_TABLES} PUBLIC ${ORV_FMT})
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/core/unicode.cc PROPERTIES
                            INCLUDE_DIRECTORIES ${_generated_root})
orv_room(encode PRIVATE orv_core)

orv_room(cli SOURCES ${COMPLETION_SCRIPTS} PUBLIC orv_core)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/cli/complete.cc PROPERTIES
                            INCLUDE_DIRECTORIES ${_generated_root})
orv_room(term PUBLIC orv_core PRIVATE ${CMAKE_DL_LIBS})
# The QR code's library is loaded at run time (dlopen); its header gives the types.
find_path(QRENCODE_INCLUDE_DIR qrencode.h REQUIRED)
target_include_directories(orv_term SYSTEM PRIVATE ${QRENCODE_INCLUDE_DIR})
orv_room(rpc PUBLIC orv_core orv_proto_lite PRIVATE orv_http2 nlohmann_json::nlohmann_json)
find_package(CURL REQUIRED)
pkg_check_modules(IDN2 REQUIRED libidn2)
# libcurl, and libidn2 for a host written in Unicode, are loaded at run time
# (dlopen): their headers only, for the types.
orv_room(signin PUBLIC orv_core PRIVATE nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
target_include_directories(orv_signin SYSTEM PRIVATE ${CURL_INCLUDE_DIRS} ${IDN2_INCLUDE_DIRS})
orv_room(dnsmode PUBLIC orv_core)

orv_room(settings PUBLIC orv_cli orv_rpc PRIVATE orv_dnsmode)
orv_room(status PUBLIC orv_rpc PRIVATE orv_encode orv_term)

orv_room(orvctl PUBLIC orv_cli orv_rpc orv_settings orv_signin orv_term
         PRIVATE orv_encode orv_status nlohmann_json::nlohmann_json)
target_compile_definitions(orv_commands PUBLIC
  ORV_VERSION="${ORV_VERSION}"
  ORV_DEFAULT_CONTROLLER_HOST="${ORV_DEFAULT_CONTROLLER_HOST}")

add_library(orv_base INTERFACE)
target_link_libraries(orv_base INTERFACE orv_core orv_encode orv_cli orv_term orv_rpc orv_dnsmode)
add_library(orv_app INTERFACE)
target_link_libraries(orv_app INTERFACE orv_commands orv_base orv_signin orv_settings orv_status)
