# What code of other Debian source packages the orvctl binary carries, read
# from its link, and the package's copyright file and Built-Using field made
# from that. Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the package's files
# are staged, before it packs them; `cmake --install` never runs it. It needs
# dpkg-query, and for a Ninja build directory Ninja itself; it says so when
# either is missing. Reads these variables of the CPack configuration:
#   CPACK_ORV_MAP            the linker map of orvctl (-Wl,-Map)
#   CPACK_ORV_BUILD_DIR      the build directory
#   CPACK_ORV_SOURCE_DIR     the project's source directory
#   CPACK_ORV_GENERATOR      the build directory's CMake generator
#   CPACK_ORV_MAKE_PROGRAM   its build program (Ninja's dependency log is read
#                            with it)
#   CPACK_ORV_GENERATED      "header=package" items: a generated header holds
#                            data of that package (the Unicode tables, made
#                            from ICU's data)
#   CPACK_ORV_COPYRIGHT_DIR  packaging/debian/copyright.d
#   CPACK_ORV_DOC_DIR        the doc directory below the package's root
#                            (usr/share/doc/orvctl)
#   CPACK_ORV_CHANGELOG      the Debian changelog (changelog.gz) to put there
#   CPACK_ORV_BUILT_USING_OUT  the file to write the Built-Using field's value
#                            to (cmake/DebianControl.cmake adds it)
#   CPACK_ORV_ARCH           dpkg's name of the architecture built for (the
#                            instance of a package installed for several)
#
# A source package counts when
#  - a member of one of its static libraries is in the link (the map's first
#    section names each archive member the linker took), apart from the
#    toolchain archives that every program gets (libc_nonshared.a, libgcc.a);
#  - one of the tool's objects includes a header of a package that ships no
#    library: a header-only library, compiled into the objects; the kernel's
#    interface headers (linux-libc-dev, and a cross toolchain's
#    linux-libc-dev-ARCH-cross) and clang's own headers (libclang-common-N-dev)
#    excepted;
#  - one of the tool's objects includes a generated header listed in
#    ORV_GENERATED.
# Shared libraries are not counted: they are Depends (dpkg-shlibdeps).

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)  # cpack runs its scripts with the oldest policies
set(ORV_MAP "${CPACK_ORV_MAP}")
set(ORV_BUILD_DIR "${CPACK_ORV_BUILD_DIR}")
set(ORV_SOURCE_DIR "${CPACK_ORV_SOURCE_DIR}")
set(ORV_GENERATED "${CPACK_ORV_GENERATED}")
find_program(ORV_DPKG_QUERY dpkg-query)
if(NOT ORV_DPKG_QUERY)
  message(FATAL_ERROR "making the Debian package asks dpkg-query (package dpkg) which "
                      "packages own the libraries and headers of the link: it is not installed")
endif()
set(_toolchain_archives libc_nonshared.a libgcc.a)
set(_interface_only_re "^(linux-libc-dev(-[a-z0-9]+-cross)?|libclang-common-[0-9]+-dev)$")

# --- Archive members in the link, and the tool's own libraries.
if(NOT EXISTS "${ORV_MAP}")
  message(FATAL_ERROR "${ORV_MAP} is missing: build orvctl before packing it")
endif()
file(STRINGS "${ORV_MAP}" _map_lines)
set(_archives "")
set(_own_targets orvctl)
foreach(line IN LISTS _map_lines)
  if(line STREQUAL "Discarded input sections" OR line MATCHES "^Memory Configuration")
    break()
  endif()
  if(NOT line MATCHES "^([^ (]+\\.a)\\(")
    continue()
  endif()
  set(archive "${CMAKE_MATCH_1}")
  get_filename_component(name "${archive}" NAME)
  if(NOT IS_ABSOLUTE "${archive}")
    # One of the tool's own static libraries, in the build directory.
    string(REGEX REPLACE "^lib(.*)\\.a$" "\\1" target "${name}")
    list(APPEND _own_targets ${target})
  elseif(NOT name IN_LIST _toolchain_archives)
    get_filename_component(archive "${archive}" ABSOLUTE)
    list(APPEND _archives "${archive}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _archives)
list(REMOVE_DUPLICATES _own_targets)

# --- Headers included by the tool's objects: from Ninja's dependency log in a
# Ninja build directory, else from the compiler's dependency files (.o.d) that
# the Makefile generators keep beside each object. Each record is reduced to
# "object" and "    header" lines, as Ninja prints them. A header named by a
# relative path is relative to the directory the compiler ran in: the top of
# the build directory for Ninja, the target's own directory for Makefiles.
set(_deps "")
if(CPACK_ORV_GENERATOR MATCHES "Ninja")
  if(NOT EXISTS "${CPACK_ORV_MAKE_PROGRAM}")
    message(FATAL_ERROR "making the Debian package reads which headers the tool's objects "
                        "include from Ninja's dependency log, and Ninja "
                        "(${CPACK_ORV_MAKE_PROGRAM}) is not installed: install ninja-build")
  endif()
  execute_process(COMMAND ${CPACK_ORV_MAKE_PROGRAM} -C ${ORV_BUILD_DIR} -t deps
                  OUTPUT_VARIABLE _ninja_deps RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "ninja -t deps failed in ${ORV_BUILD_DIR}")
  endif()
  string(REPLACE ";" "\\;" _ninja_deps "${_ninja_deps}")
  string(REPLACE "\n" ";" _ninja_deps "${_ninja_deps}")
  foreach(line IN LISTS _ninja_deps)
    if(line MATCHES "^([^ ].*): #deps")
      list(APPEND _deps "${CMAKE_MATCH_1}" "@${ORV_BUILD_DIR}")
    elseif(line MATCHES "^    (.+)$")
      list(APPEND _deps "    ${CMAKE_MATCH_1}")
    endif()
  endforeach()
else()
  string(ASCII 1 _space)  # stands for an escaped space while splitting
  file(GLOB_RECURSE _depfiles RELATIVE "${ORV_BUILD_DIR}" "${ORV_BUILD_DIR}/*.o.d")
  foreach(depfile IN LISTS _depfiles)
    if(NOT depfile MATCHES "^(.*/)?CMakeFiles/[^/]+\\.dir/")
      continue()
    endif()
    string(REGEX REPLACE "/?CMakeFiles/.*$" "" base "${depfile}")
    file(READ "${ORV_BUILD_DIR}/${depfile}" text)
    # "object: a.cc b.h \<newline> c.h ...", spaces in names escaped.
    string(REPLACE "\\\n" " " text "${text}")
    string(REPLACE "\\ " "${_space}" text "${text}")
    string(REGEX REPLACE "^[^:]+:" "" text "${text}")
    string(REPLACE ";" "\\;" text "${text}")
    string(REGEX REPLACE "[ \t\r\n]+" ";" text "${text}")
    string(REGEX REPLACE "\\.d$" "" object "${depfile}")
    list(APPEND _deps "${object}" "@${ORV_BUILD_DIR}/${base}")
    foreach(header IN LISTS text)
      if(NOT header STREQUAL "")
        string(REPLACE "${_space}" " " header "${header}")
        list(APPEND _deps "    ${header}")
      endif()
    endforeach()
  endforeach()
  if(NOT _depfiles)
    message(FATAL_ERROR "no compiler dependency file (.o.d) in ${ORV_BUILD_DIR}: making the "
                        "Debian package reads which headers the tool's objects include from "
                        "them, or from Ninja's log in a Ninja build (${CPACK_ORV_GENERATOR})")
  endif()
endif()

# The tool's own objects: those in CMakeFiles/<target>.dir of a library of its
# link, wherever in the build tree that target is defined.
list(JOIN _own_targets "|" _own_alternatives)
string(REPLACE "+" "\\+" _own_alternatives "${_own_alternatives}")
set(_own_object_re "(^|/)CMakeFiles/(${_own_alternatives})\\.dir/")
set(_headers "")
set(_generated_used "")
set(_own_object FALSE)
set(_expect_base FALSE)
foreach(line IN LISTS _deps)
  if(_expect_base)
    string(SUBSTRING "${line}" 1 -1 _base)
    set(_expect_base FALSE)
  elseif(NOT line MATCHES "^    (.+)$")
    set(_own_object FALSE)
    if(line MATCHES "${_own_object_re}")
      set(_own_object TRUE)
    endif()
    set(_expect_base TRUE)
  elseif(_own_object)
    set(header "${CMAKE_MATCH_1}")
    if(NOT IS_ABSOLUTE "${header}")
      get_filename_component(header "${header}" ABSOLUTE BASE_DIR "${_base}")
    endif()
    # The project's own files never count, and the build directory's are
    # generated ones.
    string(FIND "${header}" "${ORV_BUILD_DIR}/" in_build)
    string(FIND "${header}" "${ORV_SOURCE_DIR}/" in_source)
    if(in_build EQUAL 0)
      file(RELATIVE_PATH header "${ORV_BUILD_DIR}" "${header}")
      foreach(item IN LISTS ORV_GENERATED)
        string(REPLACE "=" ";" pair "${item}")
        list(GET pair 0 generated)
        list(GET pair 1 package)
        if(header STREQUAL generated)
          list(APPEND _generated_used ${package})
        endif()
      endforeach()
    elseif(NOT in_source EQUAL 0)
      list(APPEND _headers "${header}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES _headers)
list(REMOVE_DUPLICATES _generated_used)
if(_headers STREQUAL "")
  message(FATAL_ERROR "no header of the tool's objects in the dependency records of "
                      "${ORV_BUILD_DIR}")
endif()

# The binary packages that own the given files: "pkg[:arch]: path" lines.
function(orv_owners out)
  execute_process(COMMAND ${ORV_DPKG_QUERY} -S ${ARGN} OUTPUT_VARIABLE owners ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-query -S: ${err}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^:,\n]+" names "${owners}")
  list(TRANSFORM names STRIP)
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The installed instance of package P to ask dpkg about: with the
# architecture of the build where P is installed for it, as a multiarch
# machine may have it installed for several (a cross build's); P otherwise.
function(orv_instance out p)
  set(${out} ${p} PARENT_SCOPE)
  if(CPACK_ORV_ARCH)
    execute_process(COMMAND ${ORV_DPKG_QUERY} -W ${p}:${CPACK_ORV_ARCH} RESULT_VARIABLE rc
                    OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(${out} ${p}:${CPACK_ORV_ARCH} PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(_packages "")
set(_why "")
if(_archives)
  orv_owners(_static_packages ${_archives})
  foreach(p IN LISTS _static_packages)
    list(APPEND _packages ${p})
    set(_why_${p} "static library linked in")
  endforeach()
endif()
orv_owners(_header_packages ${_headers})
foreach(p IN LISTS _header_packages)
  if(p IN_LIST _packages OR p MATCHES "${_interface_only_re}")
    continue()
  endif()
  orv_instance(instance ${p})
  execute_process(COMMAND ${ORV_DPKG_QUERY} -L ${instance} OUTPUT_VARIABLE files)
  if(NOT files MATCHES "\\.(a|so)(\\.[0-9.]+)?(\n|$)")
    list(APPEND _packages ${p})
    set(_why_${p} "header-only library compiled in")
  endif()
endforeach()
foreach(p IN LISTS _generated_used)
  if(NOT p IN_LIST _packages)
    list(APPEND _packages ${p})
    set(_why_${p} "tables generated from its data at build time")
  endif()
endforeach()

# --- Source packages and versions; one reason each (the first found).
set(_sources "")
foreach(p IN LISTS _packages)
  orv_instance(instance ${p})
  execute_process(COMMAND ${ORV_DPKG_QUERY} -W "-f=\${source:Package}|\${source:Version}"
                          ${instance} OUTPUT_VARIABLE sv RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT sv MATCHES "^([^|]+)\\|(.+)$")
    message(FATAL_ERROR "dpkg-query: no source package for ${p}")
  endif()
  set(src ${CMAKE_MATCH_1})
  if(NOT src IN_LIST _sources)
    list(APPEND _sources ${src})
    set(_version_${src} ${CMAKE_MATCH_2})
    set(_reason_${src} "${_why_${p}} (${p})")
  endif()
endforeach()
list(SORT _sources)

set(_built_using "")
foreach(src IN LISTS _sources)
  list(APPEND _built_using "${src} (= ${_version_${src}})")
endforeach()
list(JOIN _built_using ", " _built_using)
file(WRITE "${CPACK_ORV_BUILT_USING_OUT}" "${_built_using}\n")

# --- The copyright file (cmake/Copyright.cmake) and the changelog, in the
# staged doc directory, whatever ORV_INSTALL_PACKAGE_DOCS says.
set(ORV_COPYRIGHT_DIR "${CPACK_ORV_COPYRIGHT_DIR}")
set(_doc "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_ORV_DOC_DIR}")
file(MAKE_DIRECTORY "${_doc}")
set(ORV_COPYRIGHT_OUT "${_doc}/copyright")
set(ORV_SOURCES ${_sources})
foreach(src IN LISTS _sources)
  set(ORV_REASON_${src} "${_reason_${src}}")
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/Copyright.cmake")
file(COPY_FILE "${CPACK_ORV_CHANGELOG}" "${_doc}/changelog.gz")

file(GLOB _recorded RELATIVE "${ORV_COPYRIGHT_DIR}/by-source" "${ORV_COPYRIGHT_DIR}/by-source/*")
foreach(src IN LISTS _recorded)
  if(NOT src IN_LIST _sources)
    message(STATUS "copyright.d/by-source/${src}: not in this link, left out")
  endif()
endforeach()
message(STATUS "Built-Using: ${_built_using}")
cmake_policy(POP)
