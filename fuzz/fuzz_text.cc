// Cleaning and measuring of daemon texts: sanitize gives valid UTF-8 without
// control characters and is idempotent; display widths of cleaned text and
// padding agree; %q quoting always gives one printable line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/quote.h"
#include "core/text.h"
#include "core/unicode.h"

namespace {

bool validAndClean(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto d = orv::unicode::decodeUtf8(s, i);
    if (!d.valid || orv::isControl(d.cp)) return false;
    i += d.size;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string clean = orv::sanitize(in);
  if (!validAndClean(clean)) std::abort();
  if (orv::sanitize(clean) != clean) std::abort();
  const size_t w = orv::displayWidth(clean);
  if (w > clean.size() * 2) std::abort();
  if (orv::cutToWidth(clean, w) != clean) std::abort();
  const std::string_view half = orv::cutToWidth(clean, w / 2);
  if (orv::displayWidth(half) > w / 2 || !clean.starts_with(half)) std::abort();
  (void)orv::displayWidth(in);
  (void)orv::trimDot(in);

  const std::string q = orv::quote(in);
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') std::abort();
  if (q.find('\n') != std::string::npos) std::abort();
  return 0;
}
