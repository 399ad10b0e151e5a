// Date-times in the RFC 3339 form the daemon writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orv {

// A point in time from an RFC 3339 date-time.
struct Timestamp {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0..999,999,999
};

// Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS", an optional fraction of one or
// more digits, then "Z" or "+HH:MM"/"-HH:MM". Upper-case T and Z only; the
// date must exist; a leap second (:60) is refused.
std::optional<Timestamp> parseRfc3339(std::string_view text);

}  // namespace orv
