/*
 * Turns the daemon's peer records into aligned text lines. peerLines filters the peers, parses
 * each first address into a sort key, sorts, and passes pointers to the compact or the long
 * layout; both fill a Cells table, whose lines() does the padding. Unreadable addresses and times
 * give empty values instead of errors, so a peer with bad data is still listed. Sort keys and row
 * pointers refer into the caller's peer list, which must stay unchanged until the lines are built.
 */
#include "orvctl/peers.h"

#include <arpa/inet.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/text.h"

namespace orvctl {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An address as a sort key: the zone is a view into the parsed text.
struct AddrKey {
  // The defaulted comparison goes through the members from top to bottom, so their order is the
  // sort order and has to match IpAddr's.
  IpAddr::Family family = IpAddr::Family::None;
  uint64_t hi = 0;
  uint64_t lo = 0;
  // Valid only while the parsed text lives; parseAddr copies it for results that are kept.
  std::string_view zone;

  friend std::strong_ordering operator<=>(const AddrKey&, const AddrKey&) = default;
};

AddrKey parseV4(std::string_view text) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    uint32_t part = 0;
    while (i < text.size() && isDigit(text[i])) {
      // A fourth digit ends the parse, which keeps part at 999 or less, so it cannot overflow.
      if (i - start == 3) return {};
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
    size_t len = i - start;
    // Refuses an empty part, a leading zero as in "01", and values above 255; a lone "0" passes.
    if (len == 0 || (len > 1 && text[start] == '0') || part > 255) return {};
    value = (value << 8) | part;
    ++parts;
    if (i == text.size()) break;
    // Text after the fourth part is refused here. A trailing dot after fewer parts, as in
    // "1.2.3.", is consumed and then fails as an empty part.
    if (text[i] != '.' || parts == 4) return {};
    ++i;
  }
  if (parts != 4) return {};
  return {IpAddr::Family::V4, 0, value, {}};
}

// The zone is split off first because inet_pton does not accept one.
AddrKey parseV6(std::string_view text) {
  std::string_view zone;
  auto percent = text.find('%');
  if (percent != std::string_view::npos) {
    zone = text.substr(percent + 1);
    text = text.substr(0, percent);
    // "fe80::1%" is refused, so an empty zone in a key can only mean that there was none.
    if (zone.empty()) return {};
  }
  // The longest standard form, with an IPv4 tail, has 45 characters.
  constexpr size_t kMaxText = 45;
  // The length test keeps the copy within buf, with one byte left for the terminator. inet_pton
  // stops at a NUL, so without the second test "::1" followed by a NUL and more text would pass as
  // "::1".
  if (text.size() > kMaxText || text.find('\0') != std::string_view::npos) return {};
  char buf[kMaxText + 1];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, buf, bytes) != 1) return {};
  AddrKey key{IpAddr::Family::V6, 0, 0, zone};
  // The bytes arrive most significant first; packing them this way makes integer comparison follow
  // address order. "::1" gives hi 0 and lo 1.
  for (int k = 0; k < 8; ++k) {
    key.hi = (key.hi << 8) | bytes[k];
    key.lo = (key.lo << 8) | bytes[8 + k];
  }
  return key;
}

AddrKey parseAddrKey(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parseV6(text);
  return parseV4(text);
}

const std::string& firstRef(const google::protobuf::RepeatedPtrField<std::string>& list) {
  // A static empty string lets the function return a reference for an empty list too, so views
  // taken from the result stay valid.
  static const std::string kEmpty;
  return list.empty() ? kEmpty : list.Get(0);
}

std::string_view withoutDot(std::string_view s) {
  // Removes one dot at most: "host.net." becomes "host.net".
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the previous year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: January of year 0
  // becomes y = -1 and lands in era -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The fraction gives the days before each month, counted from March: 0 for March, 31 for April,
  // 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, since it indexes the table directly.
unsigned daysInMonth(int y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string IpAddr::str() const {
  switch (family) {
    case Family::None:
      return "";
    case Family::V4:
      return fmt::format("{}.{}.{}.{}", (lo >> 24) & 0xFF, (lo >> 16) & 0xFF, (lo >> 8) & 0xFF,
                         lo & 0xFF);
    case Family::V6: {
      unsigned char bytes[16];
      // Reverses the packing done in parseV6, most significant byte first.
      for (int k = 0; k < 8; ++k) {
        bytes[k] = static_cast<unsigned char>(hi >> (56 - 8 * k));
        bytes[8 + k] = static_cast<unsigned char>(lo >> (56 - 8 * k));
      }
      char buf[INET6_ADDRSTRLEN];
      if (::inet_ntop(AF_INET6, bytes, buf, sizeof buf) == nullptr) return "";
      return zone.empty() ? std::string(buf) : fmt::format("{}%{}", buf, zone);
    }
  }
  return "";
}

// The key's zone is only a view, so it is copied here and the result does not depend on text.
IpAddr parseAddr(std::string_view text) {
  AddrKey key = parseAddrKey(text);
  IpAddr addr;
  addr.family = key.family;
  addr.hi = key.hi;
  addr.lo = key.lo;
  addr.zone = std::string(key.zone);
  return addr;
}

IpAddr firstAddr(const pb::Peer& peer) {
  if (peer.addrs_size() == 0) return {};
  return parseAddr(peer.addrs(0));
}

std::optional<Timestamp> parseRfc3339(std::string_view s) {
  size_t i = 0;
  // Reads exactly len digits. i never passes s.size(), so the unsigned subtraction cannot wrap.
  auto number = [&](size_t len, int& out) {
    if (s.size() - i < len) return false;
    out = 0;
    for (size_t k = 0; k < len; ++k, ++i) {
      if (!isDigit(s[i])) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  auto literal = [&](char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!number(4, year) || !literal('-') || !number(2, month) || !literal('-') || !number(2, day) ||
      !literal('T') || !number(2, hour) || !literal(':') || !number(2, minute) || !literal(':') ||
      !number(2, second)) {
    return std::nullopt;
  }
  // The month is tested first: short-circuiting keeps daysInMonth from reading outside its table.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) {
      // Digits after the ninth are checked but dropped, so nanos stays below one billion and fits
      // 32 bits.
      if (i - start < 9) nanos = nanos * 10 + (s[i] - '0');
      ++i;
    }
    size_t digits = i - start;
    if (digits == 0) return std::nullopt;
    // Scales short fractions to nanoseconds: ".5" becomes 500000000.
    for (size_t k = digits; k < 9; ++k) nanos *= 10;
  }
  int64_t offset = 0;
  if (literal('Z')) {
    offset = 0;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!number(2, oh) || !literal(':') || !number(2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (i != s.size()) return std::nullopt;
  int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: 01:00:00+01:00 on 1970-01-01 gives 3600 - 3600 = 0.
  return Timestamp{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
}

namespace {

void appendLastSeenSuffix(std::string& out, std::string_view lastSeen, WallClock::time_point now) {
  if (lastSeen.empty()) return;
  auto t = parseRfc3339(lastSeen);
  if (!t) return;
  auto sinceEpoch = now.time_since_epoch();
  // floor rather than truncation keeps the nanosecond remainder non-negative, even before 1970.
  // With now at 200.2 s and the peer seen at 20.5 s, 180 loses one for the smaller fraction, and
  // 179 s prints as 2m.
  auto nowSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  auto nowNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - nowSeconds);
  // Whole seconds elapsed, rounded down, without leaving 64 bits for any
  // year from 0000 to 9999.
  int64_t elapsed = nowSeconds.count() - t->seconds - (nowNanos.count() < t->nanos ? 1 : 0);
  if (elapsed < 60) elapsed = 60;
  auto to = std::back_inserter(out);
  // Units are cut, not rounded: 3599 s is 59m and 7199 s is 1h.
  if (elapsed < 3600) {
    fmt::format_to(to, " (last seen {}m ago)", elapsed / 60);
  } else if (elapsed < 86400) {
    fmt::format_to(to, " (last seen {}h ago)", elapsed / 3600);
  } else {
    fmt::format_to(to, " (last seen {}d ago)", elapsed / 86400);
  }
}

// The cells of a table back to back in one buffer, each with its display
// width measured once, so that a table of thousands of rows costs one
// allocation per line rather than one per cell.
class Cells {
 public:
  // The sizes are only reservations; rows and text may grow beyond them.
  Cells(size_t rows, size_t columns) {
    ends_.reserve(rows * columns);
    widths_.reserve(rows * columns);
    rowEnds_.reserve(rows);
    text_.reserve(rows * columns * 12);
  }

  // A cell whose text is already clean.
  void add(std::string_view clean) {
    size_t start = text_.size();
    text_.append(clean);
    close(start);
  }
  // A daemon text, cleaned on the way in.
  void addSanitized(std::string_view raw) {
    size_t start = text_.size();
    orv::appendSanitized(text_, raw);
    close(start);
  }
  // The status cell of the long layout; "offline" is followed directly by
  // the last-seen suffix.
  void addStatus(const pb::Peer& peer, WallClock::time_point now) {
    size_t start = text_.size();
    if (peer.online()) {
      text_.append("online");
    } else {
      text_.append("offline");
      appendLastSeenSuffix(text_, peer.last_seen(), now);
    }
    close(start);
  }
  // Stores the running cell count, so it must follow the last cell of each row; cells after the
  // last endRow are not printed.
  void endRow() { rowEnds_.push_back(ends_.size()); }

  // One line per row: cells joined by two spaces, every cell but the last
  // padded to its column's width.
  std::vector<std::string> lines() const {
    std::vector<size_t> columnWidths;
    size_t cell = 0;
    for (size_t rowEnd : rowEnds_) {
      // Rows may differ in length, so the width list grows to the longest row.
      if (columnWidths.size() < rowEnd - cell) columnWidths.resize(rowEnd - cell, 0);
      for (size_t c = 0; cell < rowEnd; ++cell, ++c) {
        columnWidths[c] = std::max(columnWidths[c], widths_[cell]);
      }
    }
    std::vector<std::string> out;
    out.reserve(rowEnds_.size());
    cell = 0;
    for (size_t rowEnd : rowEnds_) {
      const size_t rowStart = cell;
      // The exact byte length is summed first, so that each line is allocated once.
      size_t bytes = 0;
      for (size_t k = rowStart, c = 0; k < rowEnd; ++k, ++c) {
        bytes += cellText(k).size() + (k > rowStart ? 2 : 0) + padding(k, c, rowEnd, columnWidths);
      }
      std::string line;
      line.reserve(bytes);
      for (size_t c = 0; cell < rowEnd; ++cell, ++c) {
        if (cell > rowStart) line.append("  ");
        line.append(cellText(cell));
        line.append(padding(cell, c, rowEnd, columnWidths), ' ');
      }
      out.push_back(std::move(line));
    }
    return out;
  }

 private:
  // Each add method ends here, which keeps ends_ and widths_ in step, one entry per cell.
  void close(size_t start) {
    ends_.push_back(text_.size());
    widths_.push_back(orv::displayWidth(std::string_view(text_).substr(start)));
  }
  std::string_view cellText(size_t k) const {
    // A cell starts where the previous one ended, so only end offsets are stored.
    size_t start = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(start, ends_[k] - start);
  }
  size_t padding(size_t k, size_t column, size_t rowEnd, const std::vector<size_t>& widths) const {
    // The last cell gets no padding, so lines carry none at their end; the width test keeps the
    // unsigned subtraction from wrapping.
    if (k + 1 == rowEnd || widths[column] <= widths_[k]) return 0;
    return widths[column] - widths_[k];
  }

  std::string text_;
  std::vector<size_t> ends_;     // end offset of each cell in text_
  std::vector<size_t> widths_;   // display width of each cell
  std::vector<size_t> rowEnds_;  // cells up to the end of each row
};

}  // namespace

std::string lastSeenSuffix(std::string_view lastSeen, WallClock::time_point now) {
  std::string out;
  appendLastSeenSuffix(out, lastSeen, now);
  return out;
}

std::string first(const google::protobuf::RepeatedPtrField<std::string>& list) {
  return firstRef(list);
}

// The result refers into peer and is valid only as long as it is.
const std::string& peerOwner(const pb::Peer& peer) {
  return peer.display_name().empty() ? peer.user_login_name() : peer.display_name();
}

std::vector<std::string> peerLines(const Peers& peers, bool all, WallClock::time_point now) {
  // Keys are parsed once per peer, then sorted: n log n comparisons of
  // ready values. The daemon's index breaks ties so that equal addresses
  // keep a stable, reproducible order.
  struct Keyed {
    AddrKey key;
    int index;
  };
  std::vector<Keyed> selected;
  selected.reserve(static_cast<size_t>(peers.size()));
  for (int i = 0; i < peers.size(); ++i) {
    const auto& peer = peers.Get(i);
    if (peer.is_self()) continue;
    if (!all && !peer.online()) continue;
    // A missing or unreadable address gives the empty key, which sorts before all real addresses.
    selected.push_back({parseAddrKey(firstRef(peer.addrs())), i});
  }
  std::sort(selected.begin(), selected.end(), [](const Keyed& a, const Keyed& b) {
    auto order = a.key <=> b.key;
    if (order != 0) return order < 0;
    return a.index < b.index;
  });
  std::vector<const pb::Peer*> ordered;
  ordered.reserve(selected.size());
  for (const auto& k : selected) ordered.push_back(&peers.Get(k.index));
  return all ? peerLinesAll(ordered, now) : peerLinesCompact(ordered);
}

// "online" is written without looking at the peer, so callers must pass online peers only, as
// peerLines does.
std::vector<std::string> peerLinesCompact(const std::vector<const pb::Peer*>& peers) {
  Cells cells(peers.size(), 5);
  for (const auto* peer : peers) {
    cells.addSanitized(firstRef(peer->addrs()));
    cells.addSanitized(withoutDot(peer->dns_name()));
    cells.addSanitized(peerOwner(*peer));
    cells.addSanitized(peer->os());
    cells.add("online");
    cells.endRow();
  }
  return cells.lines();
}

std::vector<std::string> peerLinesAll(const std::vector<const pb::Peer*>& peers,
                                      WallClock::time_point now) {
  Cells cells(peers.size(), 6);
  for (const auto* peer : peers) {
    cells.addSanitized(firstRef(peer->addrs()));
    cells.addSanitized(withoutDot(peer->dns_name()));
    cells.addSanitized(peerOwner(*peer));
    cells.addSanitized(peer->user_login_name());
    cells.addSanitized(peer->os());
    cells.addStatus(*peer, now);
    cells.endRow();
  }
  return cells.lines();
}

std::vector<std::string> formatRows(const std::vector<std::vector<std::string>>& rows) {
  // The first row only sizes the reservation; the empty test protects front(). Cells go in as they
  // are, so callers must clean them beforehand.
  Cells cells(rows.size(), rows.empty() ? 0 : rows.front().size());
  for (const auto& row : rows) {
    for (const auto& cell : row) cells.add(cell);
    cells.endRow();
  }
  return cells.lines();
}

}  // namespace orvctl
