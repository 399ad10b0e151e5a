# Every fuzz target built with the compiler of the build at hand and a small
# main of its own that runs it once on each file of its committed corpus
# (fuzz/corpus/<target>): the ctest `fuzz.replay_<target>`, labelled `fuzz`.
# A corpus input that makes a target abort, the mark of a target gone stale
# against the code it checks, fails the suite.
file(GLOB _fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cc)
set(ORV_FUZZ_TARGETS)
foreach(source IN LISTS _fuzz_sources)
  string(REGEX REPLACE ".*/fuzz_(.*)\\.cc$" "\\1" _target ${source})
  list(APPEND ORV_FUZZ_TARGETS ${_target})
endforeach()
pkg_check_modules(REPLAY_YAML REQUIRED IMPORTED_TARGET yaml-0.1)
foreach(target IN LISTS ORV_FUZZ_TARGETS)
  set(_replay fuzz_replay_${target})
  add_executable(${_replay} ${PROJECT_SOURCE_DIR}/fuzz/fuzz_${target}.cc
                 ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
  target_include_directories(${_replay} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${_replay} PRIVATE orv_app orv_rpc_full PkgConfig::REPLAY_YAML)
  add_test(NAME fuzz.replay_${target}
           COMMAND ${_replay} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(fuzz.replay_${target} PROPERTIES TIMEOUT 120 LABELS fuzz)
endforeach()
foreach(target yaml_writer json_writer)
  target_sources(fuzz_replay_${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/encode/document.cc)
endforeach()
target_sources(fuzz_replay_yaml_writer PRIVATE ${PROJECT_SOURCE_DIR}/tests/encode/libyaml_emitter.cc)
