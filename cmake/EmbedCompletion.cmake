# Turns the completion scripts in src/cli/completion into a C++ header of
# string constants, so that `orvctl completion SHELL` prints them without
# reading any file at run time.
# cmake -DOUTPUT=... -DSCRIPTS="dir/bash.bash|dir/zsh.zsh|..." -P EmbedCompletion.cmake
# Each constant is named after the file's stem: bash.bash gives kBashScript.
string(REPLACE "|" ";" SCRIPTS "${SCRIPTS}")
set(text "// Generated from src/cli/completion by cmake/EmbedCompletion.cmake; do not edit.\n")
string(APPEND text "#pragma once\n\n#include <string_view>\n\nnamespace orv::cli::scripts {\n")
foreach(path IN LISTS SCRIPTS)
  get_filename_component(stem ${path} NAME_WE)
  string(SUBSTRING ${stem} 0 1 first)
  string(SUBSTRING ${stem} 1 -1 tail)
  string(TOUPPER ${first} first)
  file(READ ${path} body)
  if(body MATCHES "\\)SCRIPT\"")
    message(FATAL_ERROR "${path} contains the raw string delimiter )SCRIPT\"")
  endif()
  string(APPEND text "\ninline constexpr std::string_view k${first}${tail}Script = R\"SCRIPT(${body})SCRIPT\";\n")
endforeach()
string(APPEND text "\n}  // namespace orv::cli::scripts\n")
# Rewritten only when it changes, so that an unchanged script rebuilds nothing.
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
