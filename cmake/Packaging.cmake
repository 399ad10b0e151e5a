# Installation layout, the generated manual page and shell completions, and
# the Debian package (CPack). Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)

set(ORV_PACKAGE_MAINTAINER "orvctl maintainers <orvctl@${ORV_DEFAULT_CONTROLLER_HOST}>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

# --- Manual page and completion scripts, produced at build time from the
# command tree of the tool itself, so they never drift from --help.
add_executable(gen_man tools/gen_man/gen_man.cc)
target_link_libraries(gen_man PRIVATE orv_app orv_rpc_tool)

set(ORV_SHARE_OUT ${CMAKE_CURRENT_BINARY_DIR}/share)
set(ORV_MAN_PAGE ${ORV_SHARE_OUT}/man/man1/orvctl.1)
# The date honours SOURCE_DATE_EPOCH, for reproducible packages. The page is
# installed compressed, as man-db and Debian's policy expect; -n leaves the
# name and time out of the header, so the same page gives the same bytes.
string(TIMESTAMP ORV_MAN_DATE "%Y-%m-%d" UTC)
add_custom_command(
  OUTPUT ${ORV_MAN_PAGE} ${ORV_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORV_SHARE_OUT}/man/man1
  COMMAND gen_man ${ORV_MAN_PAGE} ${ORV_MAN_DATE}
  COMMAND gzip -9nkf ${ORV_MAN_PAGE}
  DEPENDS gen_man
  COMMENT "Generating the manual page orvctl(1)"
  VERBATIM)

set(ORV_COMPLETIONS "")
foreach(shell bash zsh fish)
  set(out ${ORV_SHARE_OUT}/completions/orvctl.${shell})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORV_SHARE_OUT}/completions
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:orvctl> -DSHELL_NAME=${shell}
            -DOUTPUT=${out} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WriteCompletion.cmake
    DEPENDS orvctl ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WriteCompletion.cmake
    COMMENT "Generating the ${shell} completion script"
    VERBATIM)
  list(APPEND ORV_COMPLETIONS ${out})
endforeach()
# The Debian changelog, converted from CHANGELOG.md and compressed as the
# policy wants it (gzip -9n: no name or time in the header).
set(ORV_CHANGELOG ${ORV_SHARE_OUT}/doc/changelog)
add_custom_command(
  OUTPUT ${ORV_CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORV_SHARE_OUT}/doc
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${ORV_CHANGELOG} -DPACKAGE=orvctl "-DMAINTAINER=${ORV_PACKAGE_MAINTAINER}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/DebianChangelog.cmake
  COMMAND gzip -9nf ${ORV_CHANGELOG}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/DebianChangelog.cmake
  COMMENT "Converting CHANGELOG.md to the Debian changelog"
  VERBATIM)
add_custom_target(orvctl_docs ALL DEPENDS ${ORV_MAN_PAGE}.gz ${ORV_COMPLETIONS} ${ORV_CHANGELOG}.gz)

install(TARGETS orvctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(ORV_INSTALL_SIM AND TARGET orvd-sim)
  install(TARGETS orvd-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${ORV_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORV_SHARE_OUT}/completions/orvctl.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME orvctl)
# zsh searches vendor-completions only below /usr (Debian's place for
# packages); below any other prefix, such as /usr/local, site-functions.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_zsh_dir vendor-completions)
else()
  set(_zsh_dir site-functions)
endif()
set(ORV_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/${_zsh_dir}
    CACHE STRING "Where the zsh completion function _orvctl is installed")
install(FILES ${ORV_SHARE_OUT}/completions/orvctl.zsh
        DESTINATION ${ORV_ZSH_COMPLETION_DIR} RENAME _orvctl)
install(FILES ${ORV_SHARE_OUT}/completions/orvctl.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d RENAME orvctl.fish)
# The licences of orvctl and of every library built into it, and the
# changelog, where Debian keeps them: /usr/share/doc/orvctl.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/copyright ${ORV_CHANGELOG}.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- Debian package: cpack -G DEB in a configured build directory, or the
# "package" presets (cmake --workflow --preset package).
find_program(ORV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ORV_DPKG_SHLIBDEPS)
  set(_shlibdeps_default ON)
else()
  set(_shlibdeps_default OFF)
endif()
option(ORV_DEB_SHLIBDEPS "Compute the package's library dependencies with dpkg-shlibdeps"
       ${_shlibdeps_default})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvctl)
set(CPACK_PACKAGE_VERSION ${ORV_VERSION})
set(CPACK_PACKAGE_CONTACT ${ORV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line control tool for the TamarelORV VPN client")
# One paragraph per line break, as the control file's extended description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "orvctl controls the TamarelORV VPN daemon (orvd) over the daemon's Unix\n"
       "domain socket: it shows the connection state and the peers, signs the\n"
       "machine in and out, connects and disconnects, and changes the daemon's\n"
       "settings (exit node, subnet routes, DNS mode, port forwarding).\n"
       "\n"
       "The daemon itself is not part of this package. Shell completion for\n"
       "bash, zsh and fish and the manual page orvctl(1) are included.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# login loads libcurl.so.4 at run time (dlopen), which dpkg-shlibdeps cannot
# see; libcurl4 brings the OpenSSL flavour under that name.
set(_deb_depends "libcurl4")
if(ORV_DEB_SHLIBDEPS)
  # Every linked library with the version dpkg-shlibdeps reads from it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The shared libraries the tool links (packed relative relocations need
  # glibc 2.36).
  list(APPEND _deb_depends "libc6 (>= 2.36)" "libstdc++6 (>= 12)" "libgcc-s1 (>= 3.0)"
       "libprotobuf-lite32 (>= 3.21.12)" "libnghttp2-14 (>= 1.52.0)")
endif()
list(JOIN _deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")

# Built-Using names the source packages whose code is linked into the binary,
# so that it is rebuilt when one of them is fixed. CPack writes no such
# field: cmake/DebianBuiltUsing.cmake adds it to the finished package.
# The libraries linked are shared; compiled in are the header-only ones and
# the generated protocol code with protobuf's headers.
set(_built_using "")
foreach(dev libfmt-dev nlohmann-json3-dev libprotobuf-dev)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" ${dev}
                  OUTPUT_VARIABLE _src RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0 OR _src STREQUAL "")
    message(WARNING "Built-Using: ${dev} is not installed; the field will lack it")
    continue()
  endif()
  list(APPEND _built_using "${_src}")
endforeach()
list(REMOVE_DUPLICATES _built_using)
list(JOIN _built_using ", " CPACK_ORV_BUILT_USING)
if(CPACK_ORV_BUILT_USING)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/DebianBuiltUsing.cmake)
endif()
include(CPack)
