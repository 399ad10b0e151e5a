// Address parsing and the order the peer table sorts by.
#include "core/addr.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using orv::IpAddr;
using orv::parseAddr;

// Dotted decimal, or the canonical IPv6 form with "%zone"; "" when empty.
std::string canonical(const IpAddr& addr) {
  // Every enumerator returns inside the switch, so the final return is reached only if family
  // holds some other value.
  switch (addr.family) {
    case IpAddr::Family::None:
      return "";
    case IpAddr::Family::V4:
      return fmt::format("{}.{}.{}.{}", (addr.lo >> 24) & 0xFF, (addr.lo >> 16) & 0xFF,
                         (addr.lo >> 8) & 0xFF, addr.lo & 0xFF);
    case IpAddr::Family::V6: {
      unsigned char bytes[16];
      for (int k = 0; k < 8; ++k) {
        // inet_ntop reads network byte order, so the top byte goes first. k = 0 shifts by 56 and k
        // = 7 by 0, and the cast keeps the low eight bits.
        bytes[k] = static_cast<unsigned char>(addr.hi >> (56 - 8 * k));
        bytes[8 + k] = static_cast<unsigned char>(addr.lo >> (56 - 8 * k));
      }
      char buf[INET6_ADDRSTRLEN];
      if (::inet_ntop(AF_INET6, bytes, buf, sizeof buf) == nullptr) return "";
      // inet_ntop knows nothing of zones, so the zone is put back here to make it part of the
      // comparison.
      return addr.zone.empty() ? std::string(buf) : fmt::format("{}%{}", buf, addr.zone);
    }
  }
  return "";
}

TEST(ParseAddr, AcceptsPlainAddressesOnly) {
  struct Case {
    const char* text;
    const char* parsed;  // canonical form; "" when it must not parse
  };
  const Case cases[] = {
      {"100.64.0.7", "100.64.0.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.0.0.1", ""},
      {"01.2.3.4", ""},
      {"1.2.3.04", ""},
      {"1.2.3.0004", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"1.2.3.4.", ""},
      {".1.2.3.4", ""},
      {"1..3.4", ""},
      {"", ""},
      {"1.2.3.4/32", ""},
      {" 1.2.3.4", ""},
      {"1.2.3.4 ", ""},
      {"1.2.3.4%eth0", ""},
      {"1.2.3.4:80", ""},
      {"0x1.2.3.4", ""},
      {"fd7a:115c:a1e0::1", "fd7a:115c:a1e0::1"},
      {"FD7A:115C:A1E0:0:0:0:0:0001", "fd7a:115c:a1e0::1"},
      {"::", "::"},
      {"::1", "::1"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%", ""},
      {"fe80::1%eth0%x", "fe80::1%eth0%x"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:01.2.3.4", ""},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"1::2::3", ""},
      {"12345::", ""},
      {"fd00::1/64", ""},
      {"[::1]", ""},
      {":1::", ""},
  };
  // Going through canonical lets one string comparison check family, bits and zone together.
  for (const auto& c : cases) {
    EXPECT_EQ(canonical(parseAddr(c.text)), c.parsed) << c.text;
  }
  // The explicit lengths keep the trailing NUL in the view, which the table's C strings cannot
  // express. A parser that stopped at the NUL would accept both texts.
  EXPECT_TRUE(parseAddr(std::string_view("::1\0", 4)).empty());
  EXPECT_TRUE(parseAddr(std::string_view("1.2.3.4\0", 8)).empty());
}

TEST(ParseAddr, OrdersEmptyThenIPv4ThenIPv6ThenZones) {
  // Lowest first. Texts that do not parse all compare equal, so one stands
  // for them.
  const std::vector<std::string> ordered = {
      "not an address",  "0.0.0.0",   "1.2.3.4",   "100.64.0.9",     "100.64.0.10",
      "255.255.255.255", "::",        "::1",       "::ffff:0.0.0.0", "::ffff:1.2.3.4",
      "fe80::1",         "fe80::1%a", "fe80::1%b", "fe80::2",        "ffff::"};
  auto shuffled = ordered;
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    // std::sort is not stable, so the expected list must hold no two texts that compare equal.
    // Otherwise their order could differ from round to round.
    std::sort(shuffled.begin(), shuffled.end(), [](const std::string& a, const std::string& b) {
      return parseAddr(a) < parseAddr(b);
    });
    ASSERT_EQ(shuffled, ordered);
  }
}

}  // namespace
