# Writes the manual page with gen_man, dated for reproducible packages: the
# day of SOURCE_DATE_EPOCH when the build sets it, else the date of the
# newest release in CHANGELOG.md. Never the day of the build.
# cmake -DORV_COMMAND=[EMULATOR;...;]gen_man -DCHANGELOG=CHANGELOG.md -DOUTPUT=orvctl.1
#       -P ManPage.cmake
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself.
  string(TIMESTAMP date "%Y-%m-%d" UTC)
else()
  file(STRINGS ${CHANGELOG} release REGEX "^## [^ ]+ \\([0-9]+-[0-9]+-[0-9]+\\)" LIMIT_COUNT 1)
  if(NOT release MATCHES "\\(([0-9]+-[0-9]+-[0-9]+)\\)")
    message(FATAL_ERROR "${CHANGELOG}: no release heading \"## VERSION (YYYY-MM-DD)\"")
  endif()
  set(date ${CMAKE_MATCH_1})
endif()
execute_process(COMMAND ${ORV_COMMAND} ${OUTPUT} ${date} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen_man failed")
endif()
