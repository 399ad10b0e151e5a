// The JSON writer against nlohmann's serializer (indented by two, UTF-8
// kept, the HTML-safe escapes applied after): the same random document must
// come out byte for byte the same from both.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_documents::Input in(data, size);
  const auto root = fuzz_documents::document(in);
  const std::string ours = testing_support::toJson(root);
  const std::string theirs = testing_support::nlohmannJson(root);
  if (ours != theirs) {
    fprintf(stderr, "writer:\n%s\nnlohmann:\n%s\n", ours.c_str(), theirs.c_str());
    std::abort();
  }
  return 0;
}
