// Reading a string member of event data: whatever the bytes, the answer is
// valid UTF-8, and for data a strict JSON parser accepts as an object it is
// that parser's value of the member (or empty when it is no string).
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/unicode.h"
#include "rpc/events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"state", "auth_url", ""}) {
    const std::string got = orv::rpc::jsonStringField(in, name);
    for (size_t i = 0; i < got.size();) {
      auto d = orv::unicode::decodeUtf8(got, i);
      if (!d.valid) std::abort();
      i += d.size;
    }
    // Data with a byte-order mark or a NUL byte is no JSON text, and reads
    // as nothing; the full parser would skip the mark and take a NUL for
    // the end of the input.
    if (in.starts_with("\xEF\xBB\xBF") || in.find('\0') != std::string_view::npos) {
      if (!got.empty()) std::abort();
      continue;
    }
    auto doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) continue;
    // Valid JSON: the same answer as a full parse (the last duplicate wins
    // in both).
    auto it = doc.find(std::string(name));
    const std::string want = it != doc.end() && it->is_string() ? it->get<std::string>() : "";
    if (got != want) std::abort();
  }
  (void)orv::rpc::isAuthComplete("auth_url", in);
  (void)orv::rpc::isAuthComplete("state", in);
  return 0;
}
