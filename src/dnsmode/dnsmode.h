// DNS mode values: how the daemon applies the tailnet's DNS settings to the
// operating system. Shared by the daemon and the control tool, so it knows
// nothing of either.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orv::dnsmode {

// One DNS mode. Any text can be held; only the values of All() are modes.
class Mode {
 public:
  Mode() = default;
  explicit Mode(std::string value) : value_(std::move(value)) {}

  const std::string& str() const { return value_; }
  friend bool operator==(const Mode&, const Mode&) = default;

 private:
  std::string value_;
};

inline const Mode kAuto{"auto"};
inline const Mode kSystemdResolved{"systemd-resolved"};
inline const Mode kDirect{"direct"};
inline const Mode kNone{"none"};

// The modes in their fixed order (help text, error messages).
std::span<const Mode> All();

// Accepts exactly one of the modes: byte for byte, case-sensitive, untrimmed.
// Otherwise "invalid DNS mode %q (valid values: auto, systemd-resolved, ...)".
orv::Result<Mode> Parse(std::string_view text);

// What the daemon does in the mode; empty for a value that is no mode.
std::string_view Description(const Mode& mode);

// The help text of the --dns-mode flag: an introduction, then one entry per
// mode with its description wrapped at 60 bytes under a 20-column indent.
std::string FlagHelp();

// Greedy word wrap at `width` bytes; a single longer word stands alone on its
// line. Words are separated by runs of ASCII white space.
std::vector<std::string> wrap(std::string_view text, size_t width);

}  // namespace orv::dnsmode
