# What code of other Debian source packages the orvctl binary carries, read
# from its link, and the package's copyright file made from that. Run at
# install time (cmake --install, cpack), when the build is complete; included
# with these variables set:
#   ORV_MAP            the linker map of orvctl (-Wl,-Map)
#   ORV_BUILD_DIR      the build directory (Ninja's dependency log is read there)
#   ORV_SOURCE_DIR     the project's source directory
#   ORV_NINJA          the Ninja program
#   ORV_GENERATED      "header=package" items: a generated header holds data of
#                      that package (the Unicode tables, made from ICU's data)
#   ORV_COPYRIGHT_DIR  packaging/debian/copyright.d
#   ORV_COPYRIGHT_OUT  the copyright file to write
#   ORV_BUILT_USING_OUT  the file to write the Built-Using field's value to
#
# A source package counts when
#  - a member of one of its static libraries is in the link (the map's first
#    section names each archive member the linker took), apart from the
#    toolchain archives that every program gets (libc_nonshared.a, libgcc.a);
#  - one of the tool's objects includes a header of a package that ships no
#    library: a header-only library, compiled into the objects; the kernel's
#    interface headers (linux-libc-dev) excepted;
#  - one of the tool's objects includes a generated header listed in
#    ORV_GENERATED.
# Shared libraries are not counted: they are Depends (dpkg-shlibdeps).

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)  # install scripts run with the oldest policies
set(_toolchain_archives libc_nonshared.a libgcc.a)
set(_interface_only linux-libc-dev)

# --- Archive members in the link, and the tool's own libraries.
if(NOT EXISTS "${ORV_MAP}")
  message(FATAL_ERROR "${ORV_MAP} is missing: build orvctl before installing it")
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

# --- Headers included by the tool's objects, from Ninja's dependency log.
execute_process(COMMAND ${ORV_NINJA} -C ${ORV_BUILD_DIR} -t deps OUTPUT_VARIABLE _deps
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "ninja -t deps failed in ${ORV_BUILD_DIR}")
endif()
string(REPLACE ";" "\\;" _deps "${_deps}")
string(REPLACE "\n" ";" _deps "${_deps}")
list(TRANSFORM _own_targets REPLACE "(.+)" "CMakeFiles/\\1.dir/" OUTPUT_VARIABLE _own_dirs)
set(_headers "")
set(_generated_used "")
set(_own_object FALSE)
foreach(line IN LISTS _deps)
  if(line MATCHES "^([^ ].*): #deps")
    set(_own_object FALSE)
    foreach(dir IN LISTS _own_dirs)
      string(FIND "${CMAKE_MATCH_1}" "${dir}" at)
      if(at EQUAL 0)
        set(_own_object TRUE)
      endif()
    endforeach()
  elseif(_own_object AND line MATCHES "^    (.+)$")
    set(header "${CMAKE_MATCH_1}")
    # The log names a file of the build or of the project by a relative or
    # an absolute path, depending on how the compiler was called (a compiler
    # cache may rewrite them): the project's own files never count, and the
    # build directory's are generated ones.
    string(FIND "${header}" "${ORV_BUILD_DIR}/" in_build)
    string(FIND "${header}" "${ORV_SOURCE_DIR}/" in_source)
    if(in_build EQUAL 0)
      file(RELATIVE_PATH header "${ORV_BUILD_DIR}" "${header}")
    elseif(in_source EQUAL 0)
      continue()
    endif()
    if(IS_ABSOLUTE "${header}")
      list(APPEND _headers "${header}")
    else()
      foreach(item IN LISTS ORV_GENERATED)
        string(REPLACE "=" ";" pair "${item}")
        list(GET pair 0 generated)
        list(GET pair 1 package)
        if(header STREQUAL generated)
          list(APPEND _generated_used ${package})
        endif()
      endforeach()
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES _headers)
list(REMOVE_DUPLICATES _generated_used)
if(_headers STREQUAL "")
  message(FATAL_ERROR "no header of the tool's objects in Ninja's log of ${ORV_BUILD_DIR}")
endif()

# The binary packages that own the given files: "pkg[:arch]: path" lines.
function(orv_owners out)
  execute_process(COMMAND dpkg-query -S ${ARGN} OUTPUT_VARIABLE owners ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-query -S: ${err}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^:,\n]+" names "${owners}")
  list(TRANSFORM names STRIP)
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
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
  if(p IN_LIST _packages OR p IN_LIST _interface_only)
    continue()
  endif()
  execute_process(COMMAND dpkg-query -L ${p} OUTPUT_VARIABLE files)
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
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package}|\${source:Version}" ${p}
                  OUTPUT_VARIABLE sv RESULT_VARIABLE rc)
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
# Written whole, then renamed: two installs from one build directory may run
# at once (the tests do), and neither may read the other's half-written file.
string(RANDOM LENGTH 8 _tag)
function(orv_write_whole path text)
  file(WRITE "${path}.${_tag}" "${text}")
  file(RENAME "${path}.${_tag}" "${path}")
endfunction()
orv_write_whole("${ORV_BUILT_USING_OUT}" "${_built_using}\n")

# --- The copyright file: orvctl's paragraph, one file of paragraphs per
# source package found, then the licence texts those paragraphs name.
set(_comment "Comment:\n orvctl's binary carries code of these Debian source packages:\n")
foreach(src IN LISTS _sources)
  string(APPEND _comment " - ${src}: ${_reason_${src}}\n")
endforeach()
string(APPEND _comment
       " .\n"
       " The package's Built-Using field names their exact versions. The paragraphs\n"
       " after the first one give the copyright and licence of each, taken from\n"
       " the copyright file of its Debian package; their Files patterns name the\n"
       " library, not a path in the orvctl source.\n")
file(READ "${ORV_COPYRIGHT_DIR}/header" _text)
string(APPEND _text "${_comment}")
file(READ "${ORV_COPYRIGHT_DIR}/orvctl" _own)
string(APPEND _text "\n${_own}")
foreach(src IN LISTS _sources)
  set(f "${ORV_COPYRIGHT_DIR}/by-source/${src}")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "orvctl carries code of the source package ${src} "
                        "(${_reason_${src}}), and its licence is not recorded: add "
                        "${f} with the Files paragraphs from its copyright file")
  endif()
  file(READ "${f}" paragraphs)
  string(APPEND _text "\n${paragraphs}")
endforeach()
string(REGEX MATCHALL "(^|\n)License: [^\n]+" _licenses "${_text}")
list(TRANSFORM _licenses REPLACE "^\n?License: " "")
list(REMOVE_DUPLICATES _licenses)
foreach(name IN LISTS _licenses)
  string(REPLACE " " "_" file_name "${name}")
  set(f "${ORV_COPYRIGHT_DIR}/licenses/${file_name}")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "the licence \"${name}\" is named but ${f} is missing")
  endif()
  file(READ "${f}" body)
  string(APPEND _text "\nLicense: ${name}\n${body}")
endforeach()
orv_write_whole("${ORV_COPYRIGHT_OUT}" "${_text}")

file(GLOB _recorded RELATIVE "${ORV_COPYRIGHT_DIR}/by-source" "${ORV_COPYRIGHT_DIR}/by-source/*")
foreach(src IN LISTS _recorded)
  if(NOT src IN_LIST _sources)
    message(STATUS "copyright.d/by-source/${src}: not in this link, left out")
  endif()
endforeach()
message(STATUS "Built-Using: ${_built_using}")
cmake_policy(POP)
