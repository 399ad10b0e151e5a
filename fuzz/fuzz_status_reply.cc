// Differential target: the status reply's own reader against the generated
// parser, on any bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/status_reply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto why = status_reply_check::difference(bytes);
  if (!why.empty()) {
    std::fprintf(stderr, "status reply read differently: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
