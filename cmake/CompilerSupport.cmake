# What a compiler other than the one that built the system's libraries needs,
# found by trying, so that a plain `CXX=clang++-N cmake ...` builds without
# flags a user must know.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

# libstdc++ 12 declares std::expected only to compilers that announce C++20
# concepts at their final level (__cpp_concepts >= 202002L); clang 16 has
# everything <expected> uses but announces 201907L.
set(_orv_expected_probe "#include <expected>
int main() { std::expected<int, int> e{1}; return *e - 1; }")
# (The checks compile with the project's CMAKE_CXX_STANDARD.)
cmake_push_check_state(RESET)
check_cxx_source_compiles("${_orv_expected_probe}" ORV_HAVE_EXPECTED)
if(NOT ORV_HAVE_EXPECTED)
  set(_orv_concepts_flags -U__cpp_concepts -D__cpp_concepts=202002L)
  list(JOIN _orv_concepts_flags " " _orv_concepts_joined)
  set(CMAKE_REQUIRED_FLAGS "${_orv_concepts_joined}")
  check_cxx_source_compiles("${_orv_expected_probe}" ORV_HAVE_EXPECTED_WITH_CONCEPTS)
  if(NOT ORV_HAVE_EXPECTED_WITH_CONCEPTS)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} with its standard library has no std::expected "
                        "(<expected>, C++23): use GCC 12 or later, or clang 16 or later")
  endif()
  # Read by the code as the libstdc++ headers read it; the compiler itself is
  # unchanged.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${_orv_concepts_flags}>")
endif()
cmake_pop_check_state()

# The system's libfmt is built by the system's compiler. When linking against
# it fails here (clang names the formatting function that <fmt/core.h>
# declares otherwise than GCC compiled it into the library), fmt is used as
# headers only: ORV_FMT is the target to link.
cmake_push_check_state(RESET)
if(_orv_concepts_flags)
  set(CMAKE_REQUIRED_FLAGS "${_orv_concepts_joined}")
endif()
set(CMAKE_REQUIRED_LIBRARIES fmt::fmt)
check_cxx_source_compiles("#include <fmt/core.h>
#include <iterator>
#include <string>
int main() {
  std::string s;
  fmt::format_to(std::back_inserter(s), \"{} {:>4}\", 1, \"x\");
  return static_cast<int>(s.size()) - 6;
}" ORV_FMT_LINKS)
cmake_pop_check_state()
if(ORV_FMT_LINKS)
  set(ORV_FMT fmt::fmt)
else()
  set(ORV_FMT fmt::fmt-header-only)
endif()
