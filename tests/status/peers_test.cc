// The peer table, tested in process: the helpers alone, the rows through
// the status report's whole road (reply bytes to document).
#include "status/peers.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/addr.h"
#include "core/rfc3339.h"
#include "core/text.h"
#include "status/table.h"
#include "status/view.h"
#include "support/worked_example.h"
#include "support/yaml_reader.h"

namespace orv::status {

namespace lite = orv::daemon::v1::lite;

// Peers as the daemon sends them.
using PeerList = google::protobuf::RepeatedPtrField<lite::Peer>;

namespace {

// A table of plain cells, laid out.
std::vector<std::string> formatRows(const std::vector<std::vector<std::string>>& rows) {
  // The first row sets the column count, so the rows must all have the same number of cells. An
  // empty list makes a 0 by 0 table without touching front().
  Table cells(rows.size(), rows.empty() ? 0 : rows.front().size());
  for (const auto& row : rows) {
    for (const auto& cell : row) cells.add(cell);
    cells.endRow();
  }
  std::vector<std::string> lines;
  cells.forEachLine([&](std::string_view line) { lines.emplace_back(line); });
  // lineBytes() has to equal the summed sizes of the lines handed out. These are bytes without
  // line ends, not display columns: 開発 fills four columns but adds six bytes.
  size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size();
  EXPECT_EQ(cells.lineBytes(), bytes);
  return lines;
}

// The rows of the report for a reply holding these peers.
std::vector<std::string> peerLines(const PeerList& peers, bool all, WallClock::time_point now) {
  // The peers go through their serialized form, so a test on rows also covers the decoding and the
  // JSON writing around the table.
  lite::GetStatusResponse reply;
  *reply.mutable_peers() = peers;
  auto out = renderStatus(reply.SerializeAsString(), /*showPeers=*/true, all, kJson, now);
  EXPECT_TRUE(out.has_value());
  if (!out) return {};
  auto doc = nlohmann::json::parse(*out);
  // A document without a "peers" key counts as no rows, so the tests that expect an empty list
  // accept a missing key as well as an empty array.
  if (!doc.contains("peers")) return {};
  return doc["peers"].get<std::vector<std::string>>();
}

// Seconds and nanoseconds are added before the cast, so a fraction such as .5 stays in the result
// as far as the clock can resolve it.
WallClock::time_point at(std::string_view rfc3339) {
  auto t = orv::parseRfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::seconds(t->seconds) + std::chrono::nanoseconds(t->nanos)));
}

// Leaves is_self unset, so a test that needs the local node sets it on the result. The default
// lastSeen is the empty text, which gives no suffix.
lite::Peer peer(std::string dns, std::vector<std::string> addrs, std::string display,
                std::string login, std::string os, bool online, std::string lastSeen = "") {
  lite::Peer p;
  p.set_dns_name(std::move(dns));
  for (auto& a : addrs) p.add_addrs(std::move(a));
  p.set_display_name(std::move(display));
  p.set_user_login_name(std::move(login));
  p.set_os(std::move(os));
  p.set_online(online);
  p.set_last_seen(std::move(lastSeen));
  return p;
}

TEST(FirstAddr, UsesOnlyTheFirstEntry) {
  struct Case {
    std::vector<std::string> addrs;
    orv::IpAddr want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"100.64.0.1/32", "100.64.0.1"}, {}},
      {{"fd7a::1", "100.64.0.1"}, orv::parseAddr("fd7a::1")},
  };
  for (const auto& c : cases) {
    // firstAddr takes a peer as decodeStatus produces it, not the protobuf message, so the case is
    // encoded and decoded first.
    lite::GetStatusResponse r;
    *r.add_peers() = peer("a", c.addrs, "", "", "", true);
    auto reply = orv::rpc::decodeStatus(r.SerializeAsString());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(firstAddr(reply->peers.at(0)), c.want) << (c.addrs.empty() ? "" : c.addrs[0]);
  }
}

TEST(LastSeenSuffix, BoundariesAndStrictParsing) {
  const auto now = at("2024-03-10T12:00:00Z");
  struct Case {
    const char* lastSeen;
    const char* suffix;
  };
  // Ages are cut down to whole units and never go below one minute: 119.999 s is 1m, 120 s is 2m,
  // and a time in the future is 1m too. Offsets are applied first, so 13:00+02:00 is 11:00Z, one
  // hour before now. The year 1 row lies 738954 and a half days back, more than a 64-bit count of
  // nanoseconds can hold. Text that does not parse gives an empty suffix, not an error.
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
  // The three ages are 3599.9 s, 3600 s and 3600.6 s. Dropping the fractions before subtracting
  // would make the first 3600 s as well, and it would read 1h instead of 59m.
  const auto now = at("2024-03-10T12:00:00.5Z");
  EXPECT_EQ(lastSeenSuffix("2024-03-10T11:00:00.6Z", now), " (last seen 59m ago)");
  EXPECT_EQ(lastSeenSuffix("2024-03-10T11:00:00.5Z", now), " (last seen 1h ago)");
  EXPECT_EQ(lastSeenSuffix("2024-03-10T10:59:59.9Z", now), " (last seen 1h ago)");
}

TEST(FormatRows, PadsEveryColumnButTheLast) {
  EXPECT_TRUE(formatRows({}).empty());
  std::vector<std::vector<std::string>> rows = {
      {"a", "開発", "x"},
      {"longest", "b", "a much longer last cell"},
      {"", "", ""},
  };
  // Widths are display columns, with two spaces between cells. "longest" makes the first column 7
  // wide and 開発 makes the second 4, so the last column starts at column 9 + 6 = 15. The row of
  // empty cells is therefore 15 spaces, and "x" gets no padding after it.
  std::vector<std::string> want = {
      "a        開発  x",
      "longest  b     a much longer last cell",
      "               ",
  };
  EXPECT_EQ(formatRows(rows), want);
}

// The peers of the worked example, as the report reads them.
PeerList workedExample(WallClock::time_point now) {
  // The example reaches the lite message by way of its wire bytes. The peers are copied on return,
  // since `reply` ends with the function.
  lite::GetStatusResponse reply;
  reply.ParseFromString(testing_support::workedExample(now).SerializeAsString());
  return reply.peers();
}

TEST(PeerLines, WorkedExampleBothLayouts) {
  auto now = at("2024-03-10T12:00:00Z");
  auto peers = workedExample(now);
  // The compact layout leaves out the offline nas and has one column for the owner. The peer
  // without an address comes first, with a blank cell that keeps the columns aligned.
  std::vector<std::string> compact = {
      "             printer        ops   linux    online",
      "100.64.0.7   db             ops   linux    online",
      "100.64.0.12  workstation-2  開発  windows  online",
  };
  EXPECT_EQ(peerLines(peers, false, now), compact);
  std::vector<std::string> all = {
      "             printer        ops   ops  linux    online",
      "100.64.0.7   db             ops   ops  linux    online",
      "100.64.0.9   nas            ops   ops  linux    offline (last seen 3h ago)",
      "100.64.0.12  workstation-2  開発  dev  windows  online",
  };
  EXPECT_EQ(peerLines(peers, true, now), all);
}

TEST(PeerLines, SelectionAndCleaning) {
  auto now = at("2024-03-10T12:00:00Z");
  PeerList peers;
  // The node itself is left out in both layouts, even though it is online and has an address.
  auto self = peer("me.", {"100.64.0.1"}, "", "me", "linux", true);
  self.set_is_self(true);
  *peers.Add() = self;
  EXPECT_TRUE(peerLines(peers, false, now).empty());
  EXPECT_TRUE(peerLines(peers, true, now).empty());
  *peers.Add() = peer("off.", {"100.64.0.2"}, "", "u", "linux", false, "garbage");
  // An offline peer shows only with `all`. Its empty display name is filled from the login, hence
  // "u" twice, and its unparsable time leaves a bare "offline".
  EXPECT_TRUE(peerLines(peers, false, now).empty());
  EXPECT_EQ(peerLines(peers, true, now),
            std::vector<std::string>{"100.64.0.2  off  u  u  linux  offline"});
  *peers.Add() = peer("bad\tname..", {"100.64.0.3\n"}, "Ann\x1B", "ann", "li\x7Fnux", true);
  // Each control character becomes one question mark, and just one trailing dot is taken off the
  // name: "bad\tname.." turns into "bad?name.". The address is shown cleaned even though its text
  // has a newline in it.
  EXPECT_EQ(peerLines(peers, false, now),
            std::vector<std::string>{"100.64.0.3?  bad?name.  Ann?  li?nux  online"});
}

// Peers whose first addresses compare equal keep the daemon's order among
// themselves, also where the texts differ and in lists long enough for the
// sort to move equal keys about.
TEST(PeerLines, EqualFirstAddressesKeepTheDaemonsOrder) {
  // In address order; the texts of one group read as the same address.
  const std::vector<std::vector<std::string>> groups = {
      {"", "bogus", "100.64.0.3/32"},
      {"100.64.0.5"},
      {"::ffff:100.64.0.1", "::FFFF:100.64.0.1", "0:0:0:0:0:ffff:6440:1"},
      {"fd7a::1", "fd7a:0::1"},
      {"fe80::1%eth0"},
  };
  // The groups stand in the expected order. Peers with no readable address come first, then plain
  // IPv4, and an IPv4-mapped address sorts among the IPv6 ones instead of being unwrapped to IPv4.
  PeerList peers;
  std::vector<std::vector<std::string>> namesByGroup(groups.size());
  for (int i = 0; i < 60; ++i) {
    // Since 7i runs through all remainders of 5, every five peers in a row hit each group once,
    // and i / 5 shifts the pattern from one five to the next: 0, 2, 4, 1, 3 and then 1, 3, 0, 2,
    // 4. Equal keys thus start far apart, 12 to a group.
    const size_t g = static_cast<size_t>(i * 7 + i / 5) % groups.size();
    const auto& texts = groups[g];
    const std::string& text = texts[static_cast<size_t>(i) % texts.size()];
    // Names run from p100 to p159, so each has four characters and starts with "p1". The search in
    // the lines below depends on both.
    const std::string name = fmt::format("p{}", 100 + i);
    *peers.Add() =
        peer(name + ".", text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text},
             "", "u", "linux", true);
    namesByGroup[g].push_back(name);
  }
  // Joining the groups gives the stable order: by address first, then by place in the daemon's
  // list.
  std::vector<std::string> want;
  for (const auto& names : namesByGroup) want.insert(want.end(), names.begin(), names.end());
  const auto now = at("2024-03-10T12:00:00Z");
  for (bool all : {false, true}) {
    std::vector<std::string> got;
    for (const auto& line : peerLines(peers, all, now)) {
      // The space before "p1" ties the match to the start of the name cell, and the names are
      // compared without the rest of the line. All peers are online, so both layouts must list all
      // 60.
      auto pos = line.find(" p1");
      ASSERT_NE(pos, std::string::npos) << line;
      got.push_back(line.substr(pos + 1, 4));
    }
    EXPECT_EQ(got, want) << (all ? "--all" : "");
  }
}

// A stream that keeps each write it is handed apart.
class PieceRecorder : public std::streambuf {
 public:
  const std::vector<std::string>& pieces() const { return pieces_; }

 protected:
  // Bulk writes from the stream arrive here, one piece per call. Returning n reports everything as
  // taken, which keeps the stream in a good state.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pieces_.emplace_back(s, static_cast<size_t>(n));
    return n;
  }
  // No put area is ever set, so single characters come here and count as pieces of one byte.
  // not_eof turns an eof argument into another value, because returning eof would mean failure.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      pieces_.emplace_back(1, traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }

 private:
  std::vector<std::string> pieces_;
};

// A report of thousands of rows goes out in pieces of about 64 KiB as it is
// written, and they make a document whose peers, read back by other readers
// (nlohmann for JSON, the YAML readers for YAML), are the table's lines; the
// cells the table finds clean in the reply's bytes read as the copies it
// would have made.
TEST(PeerLines, LargeReportPrintedInPiecesAsRendered) {
  PeerList peers;
  for (int i = 0; i < 4000; ++i) {
    // Clean texts, texts to clean, wide ones; no time, so that the table
    // reads the same whenever it is made.
    *peers.Add() = peer("node-" + std::to_string(i) + ".example.net.",
                        {"100.64." + std::to_string(i % 250) + "." + std::to_string(i / 250)},
                        i % 7 == 0 ? "開発" : "", i % 11 == 0 ? "ops\x1B" : "ops",
                        i % 5 == 0 ? "li\tnux" : "linux", i % 3 != 0, i % 2 == 0 ? "garbage" : "");
  }
  lite::GetStatusResponse reply;
  *reply.mutable_peers() = peers;
  const std::string bytes = reply.SerializeAsString();
  auto read = orv::rpc::decodeStatus(bytes);
  ASSERT_NE(read, nullptr);
  auto lines = [](const Table& table) {
    std::vector<std::string> out;
    table.forEachLine([&](std::string_view line) { out.emplace_back(line); });
    return out;
  };
  // The print and render calls below are given no time. That does no harm, because no row here
  // shows an age.
  const auto now = WallClock::now();
  for (bool all : {false, true}) {
    // The table built without the reply's bytes is the yardstick for the one built with them and
    // for both document formats.
    const auto want = lines(peerTable(read->peers, all, now));
    EXPECT_EQ(lines(peerTable(read->peers, all, now, *read->bytes)), want);
    for (auto format : {kYaml, kJson}) {
      SCOPED_TRACE(std::string(format) + (all ? " --all" : ""));
      PieceRecorder recorder;
      std::ostream printed(&recorder);
      ASSERT_TRUE(printStatus(bytes, /*showPeers=*/true, all, format, printed).has_value());
      std::string document;
      // Guards against the whole report being gathered into one string first. The compact layout
      // has the fewest rows, the 2666 peers whose i is not a multiple of 3.
      ASSERT_GE(recorder.pieces().size(), 3u);
      for (const auto& piece : recorder.pieces()) {
        // A piece goes once it holds 64 KiB: it is at most a line longer.
        EXPECT_LE(piece.size(), 65536u + 256u);
        document += piece;
      }
      // YAML is turned into JSON first, so one comparison serves both formats.
      std::string json = document;
      if (format == kYaml) {
        std::string why;
        auto asJson = testing_support::yamlAsJson(document, &why);
        ASSERT_TRUE(asJson.has_value()) << why;
        json = *asJson;
      }
      EXPECT_EQ(nlohmann::json::parse(json).at("peers").get<std::vector<std::string>>(), want);
      // The string form must match the joined pieces byte for byte, so the two ways out cannot
      // drift apart.
      auto rendered = renderStatus(bytes, /*showPeers=*/true, all, format);
      ASSERT_TRUE(rendered.has_value());
      EXPECT_EQ(*rendered, document);
    }
  }
}

}  // namespace
}  // namespace orv::status
