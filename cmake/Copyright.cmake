# The copyright file of orvctl's package: orvctl's paragraph, one file of
# paragraphs per Debian source package whose code the binary carries, then
# the licence texts those paragraphs name. Run as a script (cmake -P) when
# building, for every source package recorded in copyright.d/by-source; and
# included from cmake/LinkedSources.cmake, when packing, for the ones the
# link shows. Variables:
#   ORV_COPYRIGHT_DIR  packaging/debian/copyright.d
#   ORV_COPYRIGHT_OUT  the file to write
#   ORV_SOURCES        the source packages (default: every by-source file)
#   ORV_REASON_<src>   why the binary carries code of <src> (optional)
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
if(NOT DEFINED ORV_SOURCES)
  file(GLOB ORV_SOURCES RELATIVE "${ORV_COPYRIGHT_DIR}/by-source"
       "${ORV_COPYRIGHT_DIR}/by-source/*")
  list(SORT ORV_SOURCES)
endif()

# Written whole, then renamed: two runs may write the same file at once (the
# tests pack one build directory twice in parallel), and neither may read the
# other's half-written file.
function(orv_write_whole path text)
  string(RANDOM LENGTH 8 tag)
  file(WRITE "${path}.${tag}" "${text}")
  file(RENAME "${path}.${tag}" "${path}")
endfunction()

set(_comment "Comment:\n orvctl's binary carries code of these Debian source packages:\n")
foreach(src IN LISTS ORV_SOURCES)
  if(DEFINED ORV_REASON_${src})
    string(APPEND _comment " - ${src}: ${ORV_REASON_${src}}\n")
  else()
    string(APPEND _comment " - ${src}\n")
  endif()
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
foreach(src IN LISTS ORV_SOURCES)
  set(f "${ORV_COPYRIGHT_DIR}/by-source/${src}")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "orvctl carries code of the source package ${src} "
                        "(${ORV_REASON_${src}}), and its licence is not recorded: add "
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
cmake_policy(POP)
