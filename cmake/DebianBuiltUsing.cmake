# CPack post-build step: adds the Built-Using field (CPACK_ORV_BUILT_USING,
# set by Packaging.cmake) to each finished .deb, which CPack cannot write.
# The package is unpacked, the field added after Depends (or at the end of
# the fields), and packed again with root as the owner of every file.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nBuilt-Using:[^\n]*" "" control "${control}")
  if(control MATCHES "\nDepends:[^\n]*\n")
    string(REGEX REPLACE "(\nDepends:[^\n]*)\n" "\\1\nBuilt-Using: ${CPACK_ORV_BUILT_USING}\n"
                         control "${control}")
  else()
    string(APPEND control "Built-Using: ${CPACK_ORV_BUILT_USING}\n")
  endif()
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  file(REMOVE_RECURSE ${tree})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${deb} failed")
  endif()
  message(STATUS "Built-Using added to ${deb}")
endforeach()
