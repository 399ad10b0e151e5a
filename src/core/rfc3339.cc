/*
 * Reads a date-time from left to right with one shared index, then turns it into seconds since
 * 1970 and nanoseconds. Fields are checked for shape first and for range afterwards, and the whole
 * text must be used up. The calendar arithmetic runs only on dates that passed those checks.
 */
#include "core/rfc3339.h"

namespace orv {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, which puts the leap day last: January 1970 becomes month 10,
  // counted from March as 0, of 1969.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first; y = -1 gives era -1 and
  // yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned daysInMonth(int y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<Timestamp> parseRfc3339(std::string_view s) {
  size_t i = 0;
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
  // The month is checked before daysInMonth uses it as an array index.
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
      // Digits after the ninth are read but dropped, not rounded, so nanos cannot overflow.
      if (i - start < 9) nanos = nanos * 10 + (s[i] - '0');
      ++i;
    }
    size_t digits = i - start;
    if (digits == 0) return std::nullopt;
    // Scales short fractions: ".5" gives 5, then eight multiplications make 500,000,000.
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
  if (i != s.size()) return std::nullopt;
  int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time is ahead of UTC for a positive offset, so the offset is subtracted: 02:00+02:00 is
  // 00:00Z.
  return Timestamp{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
}

}  // namespace orv
