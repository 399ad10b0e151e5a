#include "dnsmode/dnsmode.h"

#include <fmt/core.h>

#include <array>
#include <type_traits>

#include "core/quote.h"

namespace orv::dnsmode {

namespace {

// The modes in their fixed order, each with what the daemon does in it.
struct Entry {
  // Points at one of the header's constants, so building the table copies no Mode.
  const Mode* mode;
  std::string_view description;
};

// The array size appears here and in the table below, and both must change with the number of
// modes. All() takes its size from this return type.
const std::array<Entry, 4>& entries() {
  static const std::array<Entry, 4> table = {{
      {&kAuto,
       "use systemd-resolved if available, otherwise fall back to rewriting /etc/resolv.conf "
       "(default)"},
      {&kSystemdResolved,
       "always use systemd-resolved via D-Bus (per-link settings only; never touches "
       "/etc/resolv.conf). If systemd-resolved is not available, DNS is left unconfigured"},
      {&kDirect,
       "always rewrite /etc/resolv.conf directly. The original file is backed up and restored "
       "on disconnect. Refused if another tool (resolvconf, WSL, ...) manages the file"},
      {&kNone,
       "never touch OS DNS settings. To resolve names, point your resolver at 100.100.100.100 "
       "(the smart DNS server) manually"},
  }};
  return table;
}

// As wide as the longest name, "systemd-resolved" with 16 characters; a longer name would push its
// description out of line.
constexpr size_t kNameWidth = 16;
constexpr size_t kWrapWidth = 60;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// The copies are made once, on the first call, so the mode constants must be constructed by then.
// The span points into static storage and the caller does not own it.
std::span<const Mode> All() {
  static const auto modes = [] {
    std::array<Mode, std::tuple_size_v<std::remove_cvref_t<decltype(entries())>>> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = *entries()[i].mode;
    return out;
  }();
  return modes;
}

orv::Result<Mode> Parse(std::string_view text) {
  for (const Mode& m : All()) {
    if (m.str() == text) return m;
  }
  std::string valid;
  for (const Mode& m : All()) {
    if (!valid.empty()) valid += ", ";
    valid += m.str();
  }
  // Quoting makes stray spaces and control characters in the rejected text visible.
  return orv::failf("invalid DNS mode {} (valid values: {})", orv::quote(text), valid);
}

std::string_view Description(const Mode& mode) {
  for (const Entry& e : entries()) {
    if (*e.mode == mode) return e.description;
  }
  return {};
}

std::string FlagHelp() {
  // Laid out once: three commands register the flag at every start.
  static const std::string kHelp = [] {
    std::string help =
        "how to apply DNS settings to the OS. Changing the mode briefly restarts the VPN "
        "connection.";
    const std::string indent(2 + kNameWidth + 2, ' ');
    for (const Mode& m : All()) {
      auto lines = wrap(Description(m), kWrapWidth);
      help += fmt::format("\n  {:<{}}  {}", m.str(), kNameWidth, lines.empty() ? "" : lines[0]);
      for (size_t i = 1; i < lines.size(); ++i) help += "\n" + indent + lines[i];
    }
    return help;
  }();
  return kHelp;
}

std::vector<std::string> wrap(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    // Only white space was left, so there is no further word.
    if (start == i) break;
    std::string_view word = text.substr(start, i - start);
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= width) {
      line += ' ';
      line += word;
    } else {
      lines.push_back(std::move(line));
      // Assigning the word also gives the moved-from line a known value again.
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace orv::dnsmode
