/*
 * Turns the text of a setting into a checked value, or into an error that quotes the text and says
 * what was expected. Routes and port forwards are split at their separators, their numbers and
 * addresses parsed by the shared helpers, and the result written back in a uniform form, so
 * different spellings of one address compare equal. The host name and DNS mode checks only accept
 * or refuse. No state is kept between calls, but autoApproved relies on a Route that parseRoute
 * has filled.
 */
#include "checks.h"

#include <arpa/inet.h>
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/quote.h"
#include "dnsmode/dnsmode.h"

namespace sim {

namespace pb = orv::daemon::v1;

namespace {

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> parseNumber(std::string_view text, int max) {
  // Six digits at most keep the value below 1000000, so from_chars cannot overflow an int and its
  // result needs no test. Signs, spaces and empty text fail allDigits. Leading zeros pass:
  // "000080" gives 80.
  if (!allDigits(text) || text.size() > 6) return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > max) return std::nullopt;
  return value;
}

// inet_pton returns 1 only on success and takes just the full dotted form, so "10.1" is refused.
// `out` needs room for 4 bytes here and 16 in parseV6.
bool parseV4(const std::string& text, uint8_t* out) {
  return inet_pton(AF_INET, text.c_str(), out) == 1;
}
bool parseV6(const std::string& text, uint8_t* out) {
  return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

std::string formatAddr(bool v6, const uint8_t* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, addr, buf, sizeof buf);
  return buf;
}

bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A DNS name of one or more labels, with an optional final dot; the last
// label is not all digits, so that a mistyped IPv4 address is not taken
// for a name.
bool validHostName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // The limit applies after the final dot is gone, so a lone "." is empty by now and refused.
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  while (true) {
    auto dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (!validLabel(label)) return false;
    last = label;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return !allDigits(last);
}

// The address of a route with its host bits cleared.
std::array<uint8_t, 16> networkPart(const Route& r) {
  const int bytes = r.v6 ? 16 : 4;
  std::array<uint8_t, 16> masked = r.addr;
  for (int i = 0; i < bytes; ++i) {
    // The number of leading bits kept in byte i. For /20 the four bytes keep 8, 8, 4 and 0 bits,
    // which gives the masks FF, FF, F0 and 00.
    int keep = std::clamp(r.bits - i * 8, 0, 8);
    masked[i] &= static_cast<uint8_t>(keep == 0 ? 0 : (0xFF << (8 - keep)) & 0xFF);
  }
  return masked;
}

// The remote address of a port forward rule in canonical form; `q` is the
// quoted rule, for the messages.
orv::Result<std::string> forwardTarget(const std::string& addr, const std::string& q) {
  uint8_t buf[16];
  if (addr.front() == '[') {
    // "[", "[]" and a missing "]" all leave `inner` empty and share the refusal below.
    std::string inner =
        addr.size() >= 2 && addr.back() == ']' ? addr.substr(1, addr.size() - 2) : "";
    if (inner.empty() || !parseV6(inner, buf)) {
      return orv::failf("invalid port forward rule {}: {} is not a bracketed IPv6 address", q,
                        orv::quote(addr));
    }
    return fmt::format("[{}]", formatAddr(true, buf));
  }
  if (addr.find(':') != std::string::npos) {
    return orv::failf(
        "invalid port forward rule {}: write an IPv6 address in brackets, as in "
        "8080:[fd00::5]:80",
        q);
  }
  // IPv4 goes before names. A short form such as "10.0.0" fails here, and then as a name too,
  // because its last label is all digits.
  if (parseV4(addr, buf)) return formatAddr(false, buf);
  if (validHostName(addr)) return addr;
  return orv::failf("invalid port forward rule {}: {} is neither an IP address nor a host name", q,
                    orv::quote(addr));
}

}  // namespace

orv::Result<Route> parseRoute(std::string_view text) {
  const std::string q = orv::quote(text);
  auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return orv::failf(
        "invalid route {}: expected an address prefix such as 192.168.1.0/24 or "
        "fd00:1::/64",
        q);
  }
  std::string addrText(text.substr(0, slash));
  std::string_view bitsText = text.substr(slash + 1);
  Route r;
  if (addrText.find(':') != std::string::npos) {
    r.v6 = true;
    if (!parseV6(addrText, r.addr.data())) {
      return orv::failf("invalid route {}: {} is not an IPv6 address", q, orv::quote(addrText));
    }
  } else if (!parseV4(addrText, r.addr.data())) {
    return orv::failf("invalid route {}: {} is not an IPv4 address", q, orv::quote(addrText));
  }
  const int maxBits = r.v6 ? 128 : 32;
  auto bits = parseNumber(bitsText, maxBits);
  // parseNumber lets leading zeros through, so "08" is refused here, while a single "0" passes.
  if (!bits || (bitsText.size() > 1 && bitsText.front() == '0')) {
    return orv::failf("invalid route {}: the prefix length must be a number from 0 to {}", q,
                      maxBits);
  }
  r.bits = *bits;

  std::array<uint8_t, 16> masked = networkPart(r);
  if (masked != r.addr) {
    return orv::failf("invalid route {}: host bits are set; did you mean {}/{}?", q,
                      formatAddr(r.v6, masked.data()), r.bits);
  }
  r.text = fmt::format("{}/{}", formatAddr(r.v6, r.addr.data()), r.bits);
  if (r.bits == 0) {
    return orv::failf(
        "invalid route {}: a default route is offered by advertising this node as "
        "an exit node, not as a subnet route",
        q);
  }
  return r;
}

bool autoApproved(const Route& route) {
  return !route.v6 && route.bits >= 8 && route.addr[0] == 10;
}

orv::Result<pb::PortForwardRule> parsePortForward(std::string_view rule) {
  const std::string q = orv::quote(rule);
  auto first = rule.find(':');
  auto last = rule.rfind(':');
  // Splitting at the outermost colons leaves those of an IPv6 address in the middle part. A
  // distance below 2 means an empty address, as in "80::80"; forwardTarget reads the first
  // character and depends on this refusal.
  if (first == std::string_view::npos || first == last || last - first < 2) {
    return orv::failf(
        "invalid port forward rule {}: expected <local_port>:<remote_addr>:"
        "<remote_port>, as in 8080:10.0.0.5:80",
        q);
  }
  std::string_view localText = rule.substr(0, first);
  std::string_view remoteText = rule.substr(last + 1);
  std::string addr(rule.substr(first + 1, last - first - 1));

  auto local = parseNumber(localText, 65535);
  if (!local || *local == 0) {
    return orv::failf("invalid port forward rule {}: local port {} is not a number from 1 to 65535",
                      q, orv::quote(localText));
  }
  auto remote = parseNumber(remoteText, 65535);
  if (!remote || *remote == 0) {
    return orv::failf(
        "invalid port forward rule {}: remote port {} is not a number from 1 to 65535", q,
        orv::quote(remoteText));
  }

  auto target = forwardTarget(addr, q);
  if (!target) return orv::fail(target.error());

  pb::PortForwardRule out;
  out.set_listen_addr(fmt::format("127.0.0.1:{}", *local));
  out.set_target_addr(fmt::format("{}:{}", *target, *remote));
  return out;
}

orv::Status checkHostname(std::string_view name) {
  if (name.empty()) return orv::failf("hostname must not be empty");
  // A single label, so "a.b" is refused for its dot, while "42" passes: the rule against all
  // digits belongs to validHostName.
  if (!validLabel(name)) {
    return orv::failf(
        "invalid hostname {}: use 1 to 63 letters, digits and hyphens, not starting "
        "or ending with a hyphen",
        orv::quote(name));
  }
  return {};
}

orv::Status checkDnsMode(std::string_view mode) {
  auto parsed = orv::dnsmode::Parse(mode);
  if (!parsed) return orv::fail(parsed.error());
  return {};
}

}  // namespace sim
