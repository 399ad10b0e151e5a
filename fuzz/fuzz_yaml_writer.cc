// The YAML writer against libyaml's emitter: the same random document must
// come out byte for byte the same from both, with libyaml configured as the
// tool used it before it had its own writer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "documents.h"
#include "encode/libyaml_emitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_documents::Input in(data, size);
  const auto root = fuzz_documents::document(in);
  const std::string ours = testing_support::toYaml(root);
  auto theirs = testing_support::libyamlEmit(root);
  if (!theirs) std::abort();
  if (ours != *theirs) {
    fprintf(stderr, "writer:\n%s\nlibyaml:\n%s\n", ours.c_str(), theirs->c_str());
    std::abort();
  }
  return 0;
}
