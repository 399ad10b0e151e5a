// The peer table and the text helpers it rests on, tested in process.
#include "status/peers.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/addr.h"
#include "core/rfc3339.h"
#include "core/text.h"
#include "status/table.h"

namespace orvctl {
// Peers as the daemon sends them; the table reads views of them.
using PeerList = google::protobuf::RepeatedPtrField<pb::Peer>;

namespace {

using orv::IpAddr;
using orv::parseAddr;

// Dotted decimal, or the canonical IPv6 form with "%zone"; "" when empty.
std::string canonical(const IpAddr& addr) {
  switch (addr.family) {
    case IpAddr::Family::None:
      return "";
    case IpAddr::Family::V4:
      return fmt::format("{}.{}.{}.{}", (addr.lo >> 24) & 0xFF, (addr.lo >> 16) & 0xFF,
                         (addr.lo >> 8) & 0xFF, addr.lo & 0xFF);
    case IpAddr::Family::V6: {
      unsigned char bytes[16];
      // inet_ntop wants the bytes in network order. hi holds the first eight and lo the last
      // eight; k = 0 shifts by 56 for the highest byte, k = 7 by 0 for the lowest.
      for (int k = 0; k < 8; ++k) {
        bytes[k] = static_cast<unsigned char>(addr.hi >> (56 - 8 * k));
        bytes[8 + k] = static_cast<unsigned char>(addr.lo >> (56 - 8 * k));
      }
      char buf[INET6_ADDRSTRLEN];
      if (::inet_ntop(AF_INET6, bytes, buf, sizeof buf) == nullptr) return "";
      // The zone is no part of the 128 bits, so inet_ntop cannot write it.
      return addr.zone.empty() ? std::string(buf) : fmt::format("{}%{}", buf, addr.zone);
    }
  }
  // Reached only by a family value that has no case above.
  return "";
}

// A table of plain cells, laid out.
std::vector<std::string> formatRows(const std::vector<std::vector<std::string>>& rows) {
  // The first row sets the number of columns, so all rows must have the same length. Without rows
  // there is no front() to ask.
  Table cells(rows.size(), rows.empty() ? 0 : rows.front().size());
  for (const auto& row : rows) {
    for (const auto& cell : row) cells.add(cell);
    cells.endRow();
  }
  return cells.lines();
}

// Pass valid timestamps only, as the result is read even after the check has failed.
WallClock::time_point at(std::string_view rfc3339) {
  auto t = orv::parseRfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  // Seconds and nanoseconds are added first and then cast to the clock's own unit, so a time such
  // as 12:00:00.5Z can keep its fraction.
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::seconds(t->seconds) + std::chrono::nanoseconds(t->nanos)));
}

// is_self is left unset; a test that needs the self peer sets it on the result.
pb::Peer peer(std::string dns, std::vector<std::string> addrs, std::string display,
              std::string login, std::string os, bool online, std::string lastSeen = "") {
  pb::Peer p;
  p.set_dns_name(std::move(dns));
  for (auto& a : addrs) p.add_addrs(std::move(a));
  p.set_display_name(std::move(display));
  p.set_user_login_name(std::move(login));
  p.set_os(std::move(os));
  p.set_online(online);
  p.set_last_seen(std::move(lastSeen));
  return p;
}

// Each text is parsed and written out again, which checks the value as well as the verdict. Prefix
// lengths, ports, brackets, spaces and leading zeros in an octet are all refused.
TEST(ParseAddr, AcceptsPlainAddressesOnly) {
  struct Case {
    const char* text;
    const char* parsed;  // canonical form; "" when it must not parse
  };
  // A zone is everything after the first "%", so "eth0%x" is one zone, but it must not be empty
  // and IPv4 takes none. In "1:2:3:4:5:6:7::" the "::" stands for a single group, which is written
  // back as 0.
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
  for (const auto& c : cases) {
    EXPECT_EQ(canonical(parseAddr(c.text)), c.parsed) << c.text;
  }
  // The length is given because a plain C string would end at the NUL. "::1" and the NUL make 4
  // characters, and the NUL has to spoil the address.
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
  // A fixed seed repeats the same shuffles on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::sort(shuffled.begin(), shuffled.end(), [](const std::string& a, const std::string& b) {
      return parseAddr(a) < parseAddr(b);
    });
    // Two entries that wrongly compared equal could come out in either order, which the repeated
    // shuffles are likely to show.
    ASSERT_EQ(shuffled, ordered);
  }
}

// There is no falling back: the entry with "/32" does not parse, and the good address after it is
// not tried. The views read the temporary peers, so they are used within the same expression.
TEST(FirstAddr, UsesOnlyTheFirstEntry) {
  EXPECT_TRUE(firstAddr(PeerView::of(peer("a", {}, "", "", "", true))).empty());
  EXPECT_TRUE(firstAddr(PeerView::of(peer("a", {"100.64.0.1/32", "100.64.0.1"}, "", "", "", true)))
                  .empty());
  EXPECT_EQ(
      canonical(firstAddr(PeerView::of(peer("a", {"fd7a::1", "100.64.0.1"}, "", "", "", true)))),
      "fd7a::1");
}

// The age is rounded down in the largest unit that fits: minutes below an hour, hours below a day,
// then days. Anything under a minute, and any time in the future, counts as 1m. Text that does not
// parse gives no suffix.
TEST(LastSeenSuffix, BoundariesAndStrictParsing) {
  const auto now = at("2024-03-10T12:00:00Z");
  struct Case {
    const char* lastSeen;
    // Begins with a space, so it can follow "offline" directly.
    const char* suffix;
  };
  // Offsets are applied before the age is taken: 13:00+02:00 and 05:30-05:30 are both 11:00 UTC,
  // one hour ago. The year 1 case lies 738954 days back, about 6.4e19 nanoseconds, more than a
  // signed 64-bit count can hold.
  const Case cases[] = {
      {"", ""},
      {"yesterday", ""},
      {"2024-03-10T11:59:30Z", " (last seen 1m ago)"},      // 30 s
      {"2024-03-10T12:00:00Z", " (last seen 1m ago)"},      // now
      {"2024-03-11T12:00:00Z", " (last seen 1m ago)"},      // future
      {"2024-03-10T11:59:00Z", " (last seen 1m ago)"},      // 60 s
      {"2024-03-10T11:58:00.001Z", " (last seen 1m ago)"},  // 119.999 s
      {"2024-03-10T11:58:00Z", " (last seen 2m ago)"},
      {"2024-03-10T11:00:01Z", " (last seen 59m ago)"},  // 59m59s
      {"2024-03-10T11:00:00Z", " (last seen 1h ago)"},
      {"2024-03-09T12:01:00Z", " (last seen 23h ago)"},  // 23h59m
      {"2024-03-09T12:00:00Z", " (last seen 1d ago)"},   // 24h
      {"2024-03-08T12:01:00Z", " (last seen 1d ago)"},   // 47h59m
      {"2024-03-08T12:00:00Z", " (last seen 2d ago)"},   // 48h
      {"2024-03-10T13:00:00+02:00", " (last seen 1h ago)"},
      {"2024-03-10T05:30:00-05:30", " (last seen 1h ago)"},
      {"2024-03-10T09:00:00.123456789123+00:00", " (last seen 2h ago)"},
      {"2024-02-29T12:00:00Z", " (last seen 10d ago)"},  // leap day
      {"0001-01-01T00:00:00Z", " (last seen 738954d ago)"},
      {"9999-12-31T23:59:59Z", " (last seen 1m ago)"},
      // Not RFC 3339.
      {"2024-03-10t11:00:00Z", ""},
      {"2024-03-10T11:00:00z", ""},
      {"2024-03-10 11:00:00Z", ""},
      {"2024-03-10T11:00Z", ""},
      {"2024-03-10T11:00:00", ""},
      {"2024-03-10T11:00:00.Z", ""},
      {"2024-03-10T11:00:00,5Z", ""},
      {"2024-03-10T11:00:00Zjunk", ""},
      {"2024-03-10T11:00:00+0200", ""},
      {"2024-03-10T11:00:00+24:00", ""},
      {"2024-03-10T11:00:00+02:60", ""},
      {"2024-02-30T11:00:00Z", ""},
      {"2023-02-29T11:00:00Z", ""},
      {"2024-13-01T11:00:00Z", ""},
      {"2024-00-01T11:00:00Z", ""},
      {"2024-03-00T11:00:00Z", ""},
      {"2024-03-10T24:00:00Z", ""},
      {"2024-03-10T11:60:00Z", ""},
      {"2024-03-10T11:59:60Z", ""},
      {"24-03-10T11:00:00Z", ""},
      {"+2024-03-10T11:00:00Z", ""},
      {"2024-3-10T11:00:00Z", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastSeenSuffix(c.lastSeen, now), c.suffix) << c.lastSeen;
  }
}

TEST(LastSeenSuffix, CountsFractionsOfASecond) {
  // From 11:00:00.6 to here is 59m59.9s, so 59m; from 11:00:00.5 it is exactly one hour. Dropping
  // the fractions would turn the first into 1h as well.
  const auto now = at("2024-03-10T12:00:00.5Z");
  EXPECT_EQ(lastSeenSuffix("2024-03-10T11:00:00.6Z", now), " (last seen 59m ago)");
  EXPECT_EQ(lastSeenSuffix("2024-03-10T11:00:00.5Z", now), " (last seen 1h ago)");
  EXPECT_EQ(lastSeenSuffix("2024-03-10T10:59:59.9Z", now), " (last seen 1h ago)");
}

TEST(Text, DisplayWidth) {
  struct Case {
    std::string text;
    size_t width;
  };
  // Width counts terminal columns, not bytes: the six Cyrillic letters take 12 bytes but 6
  // columns. Wide and fullwidth characters count 2. An invalid byte counts 1, the same as the "?"
  // that sanitize puts in its place.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"開発", 4},              // CJK ideographs: W
      {"\xEF\xBC\xA1", 2},      // U+FF21 fullwidth A: F
      {"\xEF\xBD\xB1", 1},      // U+FF71 halfwidth katakana: H
      {"\xE1\x84\x80", 2},      // U+1100 Hangul choseong: W
      {"\xED\x95\x9C", 2},      // U+D55C Hangul syllable: W
      {"\xF0\x9F\x98\x80", 2},  // U+1F600 emoji: W
      {"é", 1},
      {"Привет", 6},
      {"\xC2\xB1", 1},      // U+00B1 ambiguous
      {"e\xCC\x81", 2},     // combining mark counts 1
      {"\xE2\x80\x8B", 1},  // zero-width space counts 1
      {"\xFF", 1},
      {"\xE6\x97", 2},      // truncated sequence: two invalid bytes
      {"\xED\xA0\x80", 3},  // surrogate: three invalid bytes
      {"a\tb", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(orv::displayWidth(c.text), c.width) << c.text;
}

TEST(Text, SanitizeReplacesControlsAndInvalidBytes) {
  struct Case {
    std::string in, out;
  };
  // A control character becomes one "?" even when it takes two bytes, as C1 controls do, while
  // invalid input gets one "?" for each byte. The literal before "b" is split because \xFFb would
  // be read as a single escape.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc\r", "a?b?c?"},
      {std::string("nul\0x", 5), "nul?x"},
      {"\x1B[31mred", "?[31mred"},
      {"del\x7F", "del?"},
      {"\xC2\x85\xC2\x9F\xC2\xA0", "??\xC2\xA0"},  // C1 controls; NBSP stays
      {"\xFF", "?"},
      {"a\xFE\xFF"
       "b",
       "a??b"},
      {"\xC0\xAF", "??"},                // over-long "/"
      {"\xED\xA0\x80", "???"},           // surrogate
      {"\xF4\x90\x80\x80", "????"},      // above U+10FFFF
      {"\xE6\x97", "??"},                // truncated
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD stays
      {"開発 é", "開発 é"},
      {"\xE2\x80\xA8", "\xE2\x80\xA8"},  // U+2028 is no control
  };
  for (const auto& c : cases) EXPECT_EQ(orv::sanitize(c.in), c.out) << c.in;
  // Unlike sanitize, this keeps control characters such as the tab and replaces only invalid
  // bytes, each with U+FFFD.
  EXPECT_EQ(orv::toValidUtf8("a\xFF"
                             "b\t"),
            "a\xEF\xBF\xBD"
            "b\t");
  EXPECT_EQ(orv::toValidUtf8("\xE6\x97"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Padding goes by columns and never cuts: 開発 fills 4, so a width of 5 adds one space and a width
// of 3 changes nothing. trimDot takes off one dot at most.
TEST(Text, PadRightAndTrimDot) {
  EXPECT_EQ(orv::padRight("ab", 4), "ab  ");
  EXPECT_EQ(orv::padRight("ab", 2), "ab");
  EXPECT_EQ(orv::padRight("abc", 2), "abc");
  EXPECT_EQ(orv::padRight("開発", 5), "開発 ");
  EXPECT_EQ(orv::padRight("開発", 3), "開発");
  EXPECT_EQ(orv::trimDot("host.example."), "host.example");
  EXPECT_EQ(orv::trimDot("host.."), "host.");
  EXPECT_EQ(orv::trimDot("host"), "host");
  EXPECT_EQ(orv::trimDot("."), "");
  EXPECT_EQ(orv::trimDot(""), "");
}

TEST(FormatRows, PadsEveryColumnButTheLast) {
  EXPECT_TRUE(formatRows({}).empty());
  std::vector<std::vector<std::string>> rows = {
      {"a", "開発", "x"},
      {"longest", "b", "a much longer last cell"},
      {"", "", ""},
  };
  // The columns are 7 and 4 wide with two spaces after each, so the row of empty cells is 7 + 2 +
  // 4 + 2 = 15 spaces. The last cell is not padded and adds none.
  std::vector<std::string> want = {
      "a        開発  x",
      "longest  b     a much longer last cell",
      "               ",
  };
  EXPECT_EQ(formatRows(rows), want);
}

// The worked example: four other peers and the self peer.
PeerList workedExample(WallClock::time_point now) {
  // The peers are added out of address order, with the self peer among them, so the expected lines
  // also show sorting and selection.
  PeerList peers;
  // last_seen is written in whole seconds. Rounding down keeps the age at three hours or just
  // above; rounding up could make it 2h.
  auto threeHoursAgo = std::chrono::floor<std::chrono::seconds>(now - std::chrono::hours(3));
  auto secs = threeHoursAgo.time_since_epoch().count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // The text ends in Z, so the fields have to be UTC and not local time.
  gmtime_r(&tt, &tm);
  char lastSeen[32];
  std::strftime(lastSeen, sizeof lastSeen, "%Y-%m-%dT%H:%M:%SZ", &tm);
  *peers.Add() = peer("workstation-2.example.net.", {"100.64.0.12", "fd7a::c"}, "開発", "dev",
                      "windows", true);
  auto self = peer("me.example.net.", {"100.64.0.1"}, "", "me", "linux", true);
  self.set_is_self(true);
  *peers.Add() = self;
  *peers.Add() = peer("db.example.net.", {"100.64.0.7"}, "", "ops", "linux", true);
  *peers.Add() = peer("printer.example.net.", {}, "", "ops", "linux", true);
  *peers.Add() = peer("nas.example.net.", {"100.64.0.9"}, "", "ops", "linux", false, lastSeen);
  return peers;
}

TEST(PeerLines, WorkedExampleBothLayouts) {
  // Names without the domain, as in the documentation.
  auto now = at("2024-03-10T12:00:00Z");
  auto peers = workedExample(now);
  for (auto& p : peers) {
    std::string name = p.dns_name();
    // Cuts at the first dot and puts one back: "db.example.net." becomes "db.", and the table
    // drops the final dot.
    p.set_dns_name(name.substr(0, name.find('.')) + ".");
  }
  // The self peer and the offline one are left out. The peer without an address comes first, and
  // the user column shows the display name, or the login name where there is none.
  std::vector<std::string> compact = {
      "             printer        ops   linux    online",
      "100.64.0.7   db             ops   linux    online",
      "100.64.0.12  workstation-2  開発  windows  online",
  };
  EXPECT_EQ(peerLines(viewsOf(peers), false, now), compact);
  // The full layout adds the offline peer and a column of its own for the login name.
  std::vector<std::string> all = {
      "             printer        ops   ops  linux    online",
      "100.64.0.7   db             ops   ops  linux    online",
      "100.64.0.9   nas            ops   ops  linux    offline (last seen 3h ago)",
      "100.64.0.12  workstation-2  開発  dev  windows  online",
  };
  EXPECT_EQ(peerLines(viewsOf(peers), true, now), all);
}

TEST(PeerLines, SelectionAndCleaning) {
  auto now = at("2024-03-10T12:00:00Z");
  PeerList peers;
  auto self = peer("me.", {"100.64.0.1"}, "", "me", "linux", true);
  self.set_is_self(true);
  *peers.Add() = self;
  // The self peer is not listed in either layout, so a list with nothing else gives no lines at
  // all.
  EXPECT_TRUE(peerLines(viewsOf(peers), false, now).empty());
  EXPECT_TRUE(peerLines(viewsOf(peers), true, now).empty());
  *peers.Add() = peer("off.", {"100.64.0.2"}, "", "u", "linux", false, "garbage");
  EXPECT_TRUE(peerLines(viewsOf(peers), false, now).empty());
  // A last_seen that does not parse leaves plain "offline" with no suffix.
  EXPECT_EQ(peerLines(viewsOf(peers), true, now),
            std::vector<std::string>{"100.64.0.2  off  u  u  linux  offline"});
  *peers.Add() = peer("bad\tname..", {"100.64.0.3\n"}, "Ann\x1B", "ann", "li\x7Fnux", true);
  // Each control character turns into "?" in whichever column it appears, and only one of the two
  // final dots goes. The address no longer parses with its newline, but its text is still shown.
  EXPECT_EQ(peerLines(viewsOf(peers), false, now),
            std::vector<std::string>{"100.64.0.3?  bad?name.  Ann?  li?nux  online"});
}

}  // namespace
}  // namespace orvctl
