// IP addresses as the tool reads them from the daemon: parsed without
// allocation and ordered the way lists of peers are sorted.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace orv {

// An IP address: the empty value first, then IPv4 by value, then IPv6 by
// its 128 bits, without zone before any zone, zones in byte order. The
// member order below is that order. The zone is a view into the parsed
// text, which must outlive the value.
struct IpAddr {
  enum class Family : uint8_t { None, V4, V6 };
  Family family = Family::None;
  uint64_t hi = 0;        // IPv6: the first 64 bits
  uint64_t lo = 0;        // IPv6: the last 64 bits; IPv4: the address
  std::string_view zone;  // IPv6 only; never empty when present

  bool empty() const { return family == Family::None; }

  friend std::strong_ordering operator<=>(const IpAddr&, const IpAddr&) = default;
  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

// A plain address: IPv4 in dotted decimal (four parts, no leading zeros) or
// IPv6 in any standard form, with an optional non-empty "%zone". Anything
// else (prefix lengths, ports, spaces) gives the empty value.
IpAddr parseAddr(std::string_view text);

}  // namespace orv
