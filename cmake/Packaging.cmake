# Installation layout, the generated manual page and shell completions, and
# the Debian package (CPack). Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)

set(ORV_PACKAGE_MAINTAINER "orvctl maintainers <orvctl@${ORV_DEFAULT_CONTROLLER_HOST}>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

# --- Manual page and completion scripts, produced at build time from the
# command tree of the tool itself, so they never drift from --help.

# OUT: the -D argument that hands a `cmake -P` script the words starting
# TARGET's binary as ORV_COMMAND: the binary, after the emulator in a cross
# build. The list's separators are made when the command runs, so that they
# stay in the one argument.
function(orv_target_command_arg out target)
  set(words ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
  list(JOIN words "$<SEMICOLON>" joined)
  set(${out} "-DORV_COMMAND=${joined}" PARENT_SCOPE)
endfunction()
add_executable(gen_man tools/gen_man/gen_man.cc)
target_link_libraries(gen_man PRIVATE orv_app orv_rpc_tool)

set(ORV_SHARE_OUT ${CMAKE_CURRENT_BINARY_DIR}/share)
set(ORV_MAN_PAGE ${ORV_SHARE_OUT}/man/man1/orvctl.1)
orv_target_command_arg(_gen_man_command gen_man)
orv_target_command_arg(_orvctl_command orvctl)
# Dated from SOURCE_DATE_EPOCH or the changelog (cmake/ManPage.cmake), for
# reproducible packages. The page is installed compressed, as man-db and
# Debian's policy expect; -n leaves the name and time out of the header, so
# the same page gives the same bytes.
add_custom_command(
  OUTPUT ${ORV_MAN_PAGE} ${ORV_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORV_SHARE_OUT}/man/man1
  COMMAND ${CMAKE_COMMAND} ${_gen_man_command} -DCHANGELOG=${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${ORV_MAN_PAGE} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/ManPage.cmake
  COMMAND gzip -9nkf ${ORV_MAN_PAGE}
  DEPENDS gen_man ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/ManPage.cmake
  COMMENT "Generating the manual page orvctl(1)"
  VERBATIM)

set(ORV_COMPLETIONS "")
foreach(shell bash zsh fish)
  set(out ${ORV_SHARE_OUT}/completions/orvctl.${shell})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORV_SHARE_OUT}/completions
    COMMAND ${CMAKE_COMMAND} ${_orvctl_command} -DSHELL_NAME=${shell} -DOUTPUT=${out}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WriteCompletion.cmake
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
# packages); below any other prefix, such as /usr/local, site-functions. The
# choice is made when installing, from the prefix of that install: cpack
# installs below /usr whatever prefix the build directory was configured
# with, and `cmake --install --prefix` may name another one.
install(CODE "set(ORV_ZSH_SCRIPT \"${ORV_SHARE_OUT}/completions/orvctl.zsh\")
              set(ORV_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_orv_zsh_dir vendor-completions)
  else()
    set(_orv_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ORV_DATADIR}/zsh/${_orv_zsh_dir}" TYPE FILE
       RENAME _orvctl FILES "${ORV_ZSH_SCRIPT}")
]])
install(FILES ${ORV_SHARE_OUT}/completions/orvctl.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d RENAME orvctl.fish)
# The licences of orvctl and of every library whose code the binary carries
# (packaging/debian/copyright.d holds their paragraphs and texts), made into a
# machine-readable copyright file at build time: share/doc/copyright in the
# build directory. With the changelog it is installed where Debian keeps them,
# /usr/share/doc/orvctl; a distribution that writes its own two turns that
# off (-DORV_INSTALL_PACKAGE_DOCS=OFF) and copies the licence texts from
# either place. The Debian package of cpack gets a copyright file made from
# the link instead (cmake/LinkedSources.cmake, below).
set(ORV_COPYRIGHT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/copyright.d)
file(GLOB_RECURSE _copyright_inputs CONFIGURE_DEPENDS ${ORV_COPYRIGHT_DIR}/*)
set(ORV_COPYRIGHT ${ORV_SHARE_OUT}/doc/copyright)
add_custom_command(
  OUTPUT ${ORV_COPYRIGHT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORV_SHARE_OUT}/doc
  COMMAND ${CMAKE_COMMAND} -DORV_COPYRIGHT_DIR=${ORV_COPYRIGHT_DIR}
          -DORV_COPYRIGHT_OUT=${ORV_COPYRIGHT} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Copyright.cmake
  DEPENDS ${_copyright_inputs} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Copyright.cmake
  COMMENT "Writing the copyright file"
  VERBATIM)
add_custom_target(orvctl_copyright ALL DEPENDS ${ORV_COPYRIGHT})
if(ORV_INSTALL_PACKAGE_DOCS)
  install(FILES ${ORV_COPYRIGHT} ${ORV_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# --- Debian package: cpack -G DEB in a configured build directory, or the
# "package" presets (cmake --workflow --preset package).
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
# The package is labelled with the architecture it is built for, a cross
# build's target included (cpack alone would ask dpkg for the build
# machine's).
include(${CMAKE_CURRENT_LIST_DIR}/DebianArch.cmake)
if(ORV_DEB_HOST_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ORV_DEB_HOST_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends: the shared libraries of the link, with their versions, come from
# dpkg-shlibdeps (package dpkg-dev). login loads libcurl.so.4 at run time
# (dlopen), which dpkg-shlibdeps cannot see: libcurl4 brings the OpenSSL
# flavour under that name, and 7.85.0 is the first release with the options
# CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR that it sets. It
# loads libidn2.so.0 the same way for a controller host written in Unicode;
# 2.0.0 is the first release with the IDNA rules it asks for. login --qr
# loads libqrencode.so.4 the same way (libqrencode4; the two functions it
# calls are in every release of that name). Debian 13 renamed the library's
# package libcurl4t64 (64-bit time) and provides the old name only on the
# architectures whose ABI did not change: armhf has no libcurl4 at all, so
# the new name comes first and the old one stands for Debian 12.
#
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(_deb_depends "libcurl4t64 (>= 7.85.0) | libcurl4 (>= 7.85.0)" "libidn2-0 (>= 2.0.0)"
                 "libqrencode4")
list(JOIN _deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")

# Built-Using records the source packages whose code is built into the
# binary, and the package's copyright file gives their licences: both are
# found in the link (the map, the objects' included headers, dpkg's records)
# once cpack has staged the files (cmake/LinkedSources.cmake). CPack writes
# no such field: cmake/DebianControl.cmake adds it to the finished package.
set(ORV_DEBIAN_OUT ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(CPACK_ORV_MAP ${CMAKE_CURRENT_BINARY_DIR}/orvctl.map)
set(CPACK_ORV_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_ORV_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_ORV_GENERATOR ${CMAKE_GENERATOR})
set(CPACK_ORV_MAKE_PROGRAM ${CMAKE_MAKE_PROGRAM})
set(CPACK_ORV_GENERATED gen/core/unicode_tables.h=libicu-dev)
set(CPACK_ORV_COPYRIGHT_DIR ${ORV_COPYRIGHT_DIR})
set(CPACK_ORV_ARCH ${ORV_DEB_HOST_ARCH})
set(CPACK_ORV_DOC_DIR usr/share/doc/orvctl)
set(CPACK_ORV_CHANGELOG ${ORV_CHANGELOG}.gz)
set(CPACK_ORV_BUILT_USING_OUT ${ORV_DEBIAN_OUT}/built-using)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/LinkedSources.cmake)
set(CPACK_ORV_BUILT_USING_FILE ${CPACK_ORV_BUILT_USING_OUT})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/DebianControl.cmake)
include(CPack)
