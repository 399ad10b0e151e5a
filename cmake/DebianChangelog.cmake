# Converts CHANGELOG.md into a Debian changelog (deb-changelog(5)), for the
# package's /usr/share/doc/orvctl/changelog.gz.
# cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=orvctl
#       -DMAINTAINER="Name <address>" -P DebianChangelog.cmake
#
# CHANGELOG.md: "## VERSION (YYYY-MM-DD)" starts a release; "- " starts an
# item, indented lines continue it; everything else is ignored.
# Read as one text and split at the line breaks by hand: CMake's lists would
# take a ";" in an item for a separator, and a "[" or "]" for list brackets.
# Those three stand as control characters of one byte each, so that the
# lines are wrapped at their true widths, until the changelog is written.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
file(READ ${INPUT} text)
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "[" "${open_bracket}" text "${text}")
string(REPLACE "]" "${close_bracket}" text "${text}")
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(out "")
set(version "")
set(item "")

# Appends the pending item as a wrapped " * " entry (at most 80 columns).
macro(flush_item)
  if(NOT item STREQUAL "")
    string(REGEX REPLACE "[ \t]+" ";" words "${item}")
    set(line "  *")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" len)
      if(len GREATER 80 AND NOT line STREQUAL "  *" AND NOT line STREQUAL "   ")
        string(APPEND out "${line}\n")
        set(line "   ")
      endif()
      string(APPEND line " ${word}")
    endforeach()
    string(APPEND out "${line}\n")
    set(item "")
  endif()
endmacro()

macro(flush_release)
  flush_item()
  if(NOT version STREQUAL "")
    # The date in RFC 5322 form, as dpkg wants it; noon UTC, so that the day
    # is the same in every time zone's reading.
    execute_process(COMMAND date -u -R -d "${date} 12:00:00 UTC"
                    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${INPUT}: bad date ${date} for ${version}")
    endif()
    string(APPEND out "\n -- ${MAINTAINER}  ${stamp}\n")
    set(version "")
  endif()
endmacro()

foreach(raw IN LISTS lines)
  if(raw MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)")
    set(next_version ${CMAKE_MATCH_1})
    set(next_date ${CMAKE_MATCH_2})
    flush_release()
    if(NOT out STREQUAL "")
      string(APPEND out "\n")
    endif()
    set(version ${next_version})
    set(date ${next_date})
    string(APPEND out "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
  elseif(version STREQUAL "")
    continue()
  elseif(raw MATCHES "^- (.*)")
    set(next "${CMAKE_MATCH_1}")  # flush_item's own matches overwrite CMAKE_MATCH_1
    flush_item()
    set(item "${next}")
  elseif(raw MATCHES "^[ \t]+(.*)" AND NOT item STREQUAL "")
    string(APPEND item " ${CMAKE_MATCH_1}")
  else()
    flush_item()
  endif()
endforeach()
flush_release()
if(out STREQUAL "")
  message(FATAL_ERROR "${INPUT}: no release found")
endif()
string(REPLACE "${semicolon}" ";" out "${out}")
string(REPLACE "${open_bracket}" "[" out "${out}")
string(REPLACE "${close_bracket}" "]" out "${out}")
file(WRITE ${OUTPUT} "${out}")
