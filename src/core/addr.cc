/*
 * Turns address text into an IpAddr without allocating. A colon sends the text to inet_pton by way
 * of a stack buffer; other text goes through a hand-written IPv4 scanner. Both paths report bad
 * input as the empty value.
 */
#include "core/addr.h"

#include <arpa/inet.h>

#include <cstring>

namespace orv {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

IpAddr parseV4(std::string_view text) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    uint32_t part = 0;
    while (i < text.size() && isDigit(text[i])) {
      // A fourth digit ends the scan, so `part` stays below 1000 and can't overflow.
      if (i - start == 3) return {};
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
    size_t len = i - start;
    if (len == 0 || (len > 1 && text[start] == '0') || part > 255) return {};
    value = (value << 8) | part;
    ++parts;
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return {};
    ++i;
  }
  if (parts != 4) return {};
  return {IpAddr::Family::V4, 0, value, {}};
}

IpAddr parseV6(std::string_view text) {
  std::string_view zone;
  auto percent = text.find('%');
  if (percent != std::string_view::npos) {
    zone = text.substr(percent + 1);
    text = text.substr(0, percent);
    if (zone.empty()) return {};
  }
  // The longest standard form, with an IPv4 tail, has 45 characters.
  constexpr size_t kMaxText = 45;
  // inet_pton stops at a NUL, so an embedded one would hide trailing text.
  if (text.size() > kMaxText || text.find('\0') != std::string_view::npos) return {};
  char buf[kMaxText + 1];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, buf, bytes) != 1) return {};
  IpAddr addr{IpAddr::Family::V6, 0, 0, zone};
  // The bytes come most significant first: "::1" gives hi 0 and lo 1.
  for (int k = 0; k < 8; ++k) {
    addr.hi = (addr.hi << 8) | bytes[k];
    addr.lo = (addr.lo << 8) | bytes[8 + k];
  }
  return addr;
}

}  // namespace

IpAddr parseAddr(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parseV6(text);
  return parseV4(text);
}

}  // namespace orv
