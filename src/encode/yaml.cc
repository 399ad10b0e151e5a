#include "encode/yaml.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/ascii.h"
#include "core/block.h"
#include "core/text.h"
#include "core/unicode.h"

namespace orv::encode {

namespace {

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool isBinaryDigit(char c) { return c == '0' || c == '1'; }

// The words the resolvers turn into null, booleans, infinities, NaN, or the
// merge and value keys.
constexpr std::array<std::string_view, 44> kTypedWords = {
    "~",     "null",  "Null", "NULL", "y",    "Y",    "yes",   "Yes",   "YES",   "n",     "N",
    "no",    "No",    "NO",   "true", "True", "TRUE", "false", "False", "FALSE", "on",    "On",
    "ON",    "off",   "Off",  "OFF",  ".inf", ".Inf", ".INF",  "+.inf", "+.Inf", "+.INF", "-.inf",
    "-.Inf", "-.INF", ".nan", ".NaN", ".NAN", "<<",   "=",     "nan",   "NaN",   "inf",   "Inf"};
constexpr size_t kLongestTypedWord = [] {
  size_t longest = 0;
  for (auto word : kTypedWords) longest = std::max(longest, word.size());
  return longest;
}();

// Integers and floats as any of the resolvers in use reads them: YAML 1.1
// (0b, 0x, leading-zero octal, base 60 with ":", "_" anywhere among the
// digits, even alone after a prefix or sign) and YAML 1.2 (0o octal, an
// exponent without a fraction, a fraction without an integer part, a sign
// before any of them). Readers that match such a text as a number and then
// fail to convert it ("0x_", "-_", "._") reject the whole document, so those
// count as numbers too. "," among decimal digits (an old spelling) as well.
bool isNumber(std::string_view s) {
  size_t i = 0;
  const bool sign = i < s.size() && (s[i] == '+' || s[i] == '-');
  if (sign) ++i;
  if (i == s.size()) return false;
  auto allFrom = [&](size_t from, auto pred) {
    if (from >= s.size()) return false;
    for (size_t k = from; k < s.size(); ++k) {
      if (s[k] != '_' && !pred(s[k])) return false;
    }
    return true;
  };
  if (s.size() - i > 2 && s[i] == '0') {
    char base = s[i + 1];
    if ((base == 'x' || base == 'X') && allFrom(i + 2, isHexDigit)) return true;
    if ((base == 'o' || base == 'O') && allFrom(i + 2, isOctalDigit)) return true;
    if ((base == 'b' || base == 'B') && allFrom(i + 2, isBinaryDigit)) return true;
  }
  // Digits and "_" alone: a signed run of underscores included.
  if ((sign || isDigit(s[i])) && allFrom(i, isDigit)) return true;
  if (isDigit(s[i])) {
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_' || s[i] == ',')) ++i;
    // Base 60: 1:30, 1:30:15, 1:30.5
    if (i < s.size() && s[i] == ':') {
      while (i < s.size() && s[i] == ':') {
        ++i;
        size_t start = i;
        while (i < s.size() && isDigit(s[i]) && i - start < 2) ++i;
        if (i == start) return false;
      }
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
      }
      return i == s.size();
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
    }
  } else if (s[i] == '.') {
    // A fraction alone needs one digit or "_" after the point.
    ++i;
    size_t start = i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
    if (i == start) return false;
  } else {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

// A date (2024-01-02, 2024-1-2) alone or followed by a time: the YAML 1.1
// timestamp. Anything that begins with a date and a separator is taken as
// one; quoting a few texts too many is harmless.
bool isTimestamp(std::string_view s) {
  size_t i = 0;
  auto digits = [&](size_t min, size_t max) {
    size_t start = i;
    while (i < s.size() && isDigit(s[i]) && i - start < max) ++i;
    return i - start >= min;
  };
  if (!digits(4, 4) || i >= s.size() || s[i++] != '-') return false;
  if (!digits(1, 2) || i >= s.size() || s[i++] != '-') return false;
  if (!digits(1, 2)) return false;
  if (i == s.size()) return true;
  return s[i] == 'T' || s[i] == 't' || s[i] == ' ' || s[i] == '\t';
}

// --- Characters as the writer classifies them. Texts are valid UTF-8 (see
// Node), so a lead byte is always followed by its continuation bytes.

unsigned char byteAt(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// The bytes of the character at s[i]; one past the end.
size_t widthAt(std::string_view s, size_t i) {
  return i < s.size() ? unicode::decodeUtf8(s, i).size : 1;
}

// CR, LF, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool isBreakAt(std::string_view s, size_t i) {
  unsigned char b = byteAt(s, i);
  if (b == '\r' || b == '\n') return true;
  if (b == 0xC2) return byteAt(s, i + 1) == 0x85;
  if (b == 0xE2) {
    return byteAt(s, i + 1) == 0x80 && (byteAt(s, i + 2) == 0xA8 || byteAt(s, i + 2) == 0xA9);
  }
  return false;
}

// A space, a tab, a line break, a NUL, or the end of the text.
bool isBlankOrEndAt(std::string_view s, size_t i) {
  if (i >= s.size()) return true;
  unsigned char b = byteAt(s, i);
  return b == ' ' || b == '\t' || b == 0 || isBreakAt(s, i);
}

// Characters a YAML stream may hold as they are: LF, printable ASCII, and
// the Basic Multilingual Plane from U+00A0 up without surrogates, the byte
// order mark, U+FFFE and U+FFFF. Everything else needs an escape; so do the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A...U+202E,
// U+2066...U+2069), which YAML counts as printable but which would reorder
// the line they stand on in a terminal: escaped, they read back the same.
bool isPrintableAt(std::string_view s, size_t i) {
  unsigned char b = byteAt(s, i);
  unsigned char b1 = byteAt(s, i + 1);
  if (b == 0x0A || (b >= 0x20 && b <= 0x7E)) return true;
  if (b == 0xC2) return b1 >= 0xA0;
  if (b == 0xD8 || b == 0xE2) return !isBidiControl(unicode::decodeUtf8(s, i).cp);
  if (b > 0xC2 && b < 0xED) return true;
  if (b == 0xED) return b1 < 0xA0;
  if (b == 0xEE) return true;
  if (b == 0xEF) {
    unsigned char b2 = byteAt(s, i + 2);
    if (b1 == 0xBB && b2 == 0xBF) return false;
    if (b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)) return false;
    return true;
  }
  return false;
}

bool isByteOrderMarkAt(std::string_view s, size_t i) {
  return byteAt(s, i) == 0xEF && byteAt(s, i + 1) == 0xBB && byteAt(s, i + 2) == 0xBF;
}

// What a text allows when written as a block-context scalar.
struct ScalarFacts {
  bool multiline = false;     // holds a line break
  bool plainAllowed = true;   // may stand unquoted
  bool singleAllowed = true;  // may stand in single quotes
};

// Indicators that keep a text from standing plain when they come first.
bool isLeadingIndicator(char c) {
  switch (c) {
    case '#':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`':
      return true;
    default:
      return false;
  }
}

ScalarFacts analyzeAny(std::string_view s) {
  ScalarFacts facts;

  bool indicators = s.starts_with("---") || s.starts_with("...");
  bool lineBreaks = false;
  bool special = false;
  bool leadingOrTrailing = false;  // a space or a line break at either end
  bool breakThenSpace = false, spaceThenBreak = false;

  bool precededByBlank = true;
  bool followedByBlank = isBlankOrEndAt(s, widthAt(s, 0));
  bool previousSpace = false, previousBreak = false;

  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const size_t width = widthAt(s, i);
    if (i == 0) {
      if (isLeadingIndicator(c) || ((c == '?' || c == ':' || c == '-') && followedByBlank)) {
        indicators = true;
      }
    } else if ((c == ':' && followedByBlank) || (c == '#' && precededByBlank)) {
      indicators = true;
    }
    if (!isPrintableAt(s, i)) special = true;

    if (c == ' ') {
      if (i == 0 || i + width == s.size()) leadingOrTrailing = true;
      if (previousBreak) breakThenSpace = true;
      previousSpace = true;
      previousBreak = false;
    } else if (isBreakAt(s, i)) {
      lineBreaks = true;
      if (i == 0 || i + width == s.size()) leadingOrTrailing = true;
      if (previousSpace) spaceThenBreak = true;
      previousSpace = false;
      previousBreak = true;
    } else {
      previousSpace = previousBreak = false;
    }

    precededByBlank = isBlankOrEndAt(s, i);
    i += width;
    if (i < s.size()) followedByBlank = isBlankOrEndAt(s, i + widthAt(s, i));
  }

  facts.multiline = lineBreaks;
  if (leadingOrTrailing || lineBreaks || indicators) facts.plainAllowed = false;
  if (breakThenSpace || spaceThenBreak || special) {
    facts.plainAllowed = false;
    facts.singleAllowed = false;
  }
  return facts;
}

// Bytes the quick analysis below must look at: ':' and '#', and those that
// send a text the long way (controls, DEL, and the lead bytes that can begin
// a line break, a character that needs an escape or a byte order mark).
// Written once for a byte and for a block of them (lanes all ones where it
// holds).
template <typename B>
constexpr auto isLongWay(B b) {
  return (b < 0x20) | (b == 0x7F) | (b == 0xC2) | (b == 0xD8) | (b == 0xE2) | (b == 0xED) |
         (b == 0xEF) | (b >= 0xF0);
}
template <typename B>
constexpr auto isColonOrHash(B b) {
  return (b == ':') | (b == '#');
}
enum : uint8_t { kOrdinary = 0, kColonOrHash = 1, kLongWay = 2 };
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned b = 0; b < 0x100; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    table[b] = isColonOrHash(byte) ? kColonOrHash : isLongWay(byte) ? kLongWay : kOrdinary;
  }
  return table;
}();

// The bytes of a block that kByteClass does not pass as ordinary.
block::Mask toLookAt(block::Bytes b) { return isLongWay(b) | isColonOrHash(b); }

// The same facts, quickly for the usual text: printable ASCII, spaces, and
// characters of the Basic Multilingual Plane that stand as they are and are
// no line break (those whose lead byte could begin something else are
// looked at one by one). There only spaces and the end of the text count as
// blank. Other texts take the long way.
ScalarFacts analyze(std::string_view s) {
  ScalarFacts facts;
  if (s.empty()) return facts;
  const size_t n = s.size();
  bool indicators = isLeadingIndicator(s[0]) ||
                    ((s[0] == '?' || s[0] == ':' || s[0] == '-') && (n == 1 || s[1] == ' '));
  for (size_t i = 0; i < n; ++i) {
    i = block::skipPlain(s, i, toLookAt);
    if (i == n) break;
    const uint8_t kind = kByteClass[static_cast<unsigned char>(s[i])];
    if (kind == kOrdinary) continue;
    if (kind == kLongWay) {
      // Its continuation bytes are ordinary, and the loop steps over them.
      if (static_cast<unsigned char>(s[i]) >= 0x80 && isPrintableAt(s, i) && !isBreakAt(s, i))
        continue;
      return analyzeAny(s);
    }
    if (i > 0 &&
        ((s[i] == ':' && (i + 1 == n || s[i + 1] == ' ')) || (s[i] == '#' && s[i - 1] == ' '))) {
      indicators = true;
    }
  }
  if (indicators || s[0] == ' ' || s[n - 1] == ' ' || s.starts_with("---") ||
      s.starts_with("...")) {
    facts.plainAllowed = false;
  }
  return facts;
}

// Keys longer than this, or holding a line break, are written as "? key"
// on a line of their own with ": value" below.
constexpr size_t kMaxSimpleKey = 128;

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

bool readsAsNonString(std::string_view text) {
  if (text.empty()) return true;
  // Every typed form begins with one of these characters.
  switch (text[0]) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case '+':
    case '-':
    case '.':
    case '~':
    case 'n':
    case 'N':
    case 'y':
    case 'Y':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'o':
    case 'O':
    case '<':
    case '=':
    case 'i':
    case 'I':
      break;
    default:
      return false;
  }
  if (text.size() <= kLongestTypedWord) {
    for (auto word : kTypedWords) {
      if (text == word) return true;
    }
  }
  return isNumber(text) || isTimestamp(text);
}

// The writer keeps the layout state a block-style emitter needs: the
// current column, whether the last thing written was white space or only
// indentation, and the indentation of the collection being written. A
// collection's indentation is fixed by its first entry, so that an empty
// one can still be written as "[]" or "{}".

void YamlWriter::beginMap() {
  value();
  open_.push_back({/*map=*/true, /*started=*/false, /*inMapping=*/false, indent_});
}

void YamlWriter::beginList() {
  const bool inMapping = value();
  open_.push_back({/*map=*/false, /*started=*/false, inMapping, indent_});
}

void YamlWriter::end() {
  const Open open = open_.back();
  open_.pop_back();
  if (open.started) {
    indent_ = open.savedIndent;
    return;
  }
  indicator(open.map ? "{" : "[", true, true, false);
  indicator(open.map ? "}" : "]", false, false, false);
}

void YamlWriter::key(std::string_view text) {
  Open& open = open_.back();
  if (!open.started) start(open);
  writeIndent(indent_);
  bool multiline = false;
  if (text.size() <= kMaxSimpleKey) {
    const Style style = styleOf(text, /*simpleKey=*/true, multiline);
    if (!multiline) {
      scalar(text, style, false);
      indicator(":", false, false, false);
      return;
    }
  }
  const Style style = styleOf(text, /*simpleKey=*/false, multiline);
  indicator("?", true, false, true);
  scalar(text, style, multiline);
  writeIndent(indent_);
  indicator(":", true, false, true);
}

void YamlWriter::text(std::string_view text) { this->text(text, Style::Plain); }

YamlWriter::Needs YamlWriter::needs(std::string_view text) {
  Needs needs;
  needs.style = styleOf(text, /*simpleKey=*/false, needs.multiline);
  return needs;
}

void YamlWriter::text(std::string_view text, Style least) {
  Needs needs = YamlWriter::needs(text);
  needs.style = std::max(needs.style, least);
  this->text(text, needs);
}

void YamlWriter::text(std::string_view text, Needs needs) {
  value();
  scalar(text, needs.style, needs.multiline);
}

void YamlWriter::boolean(bool value) {
  this->value();
  scalar(value ? "true" : "false", Style::Plain, false);
}

void YamlWriter::number(int64_t value) {
  this->value();
  scalar(std::to_string(value), Style::Plain, false);
}

void YamlWriter::finish() { writeIndent(0); }

bool YamlWriter::value() {
  if (open_.empty()) return false;
  Open& open = open_.back();
  if (open.map) return true;
  if (!open.started) start(open);
  writeIndent(indent_);
  indicator("-", true, false, true);
  return false;
}

// A list that is a mapping's value puts its "- " at the key's column.
void YamlWriter::start(Open& open) {
  open.started = true;
  indent_ = nested(!open.map && open.inMapping && !indention_);
}

void YamlWriter::put(char c) {
  out_.push_back(c);
  ++column_;
}

void YamlWriter::newline() {
  out_.push_back('\n');
  column_ = 0;
}

// A line break unless the line holds only indentation so far, then spaces
// up to `indent`.
void YamlWriter::writeIndent(int indent) {
  if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) newline();
  if (column_ < indent) {
    out_.append(static_cast<size_t>(indent - column_), ' ');
    column_ = indent;
  }
  whitespace_ = true;
  indention_ = true;
}

void YamlWriter::indicator(std::string_view text, bool needSpace, bool isWhitespace,
                           bool isIndention) {
  if (needSpace && !whitespace_) put(' ');
  out_.append(text);
  column_ += static_cast<int>(text.size());
  whitespace_ = isWhitespace;
  indention_ = indention_ && isIndention;
}

// The indentation of a nested block collection or of a scalar's
// continuation lines.
int YamlWriter::nested(bool indentless) const {
  if (indent_ < 0) return 0;
  return indentless ? indent_ : indent_ + kIndent;
}

YamlWriter::Style YamlWriter::styleOf(std::string_view text, bool simpleKey, bool& multiline) {
  const ScalarFacts facts = analyze(text);
  multiline = facts.multiline;
  if (facts.plainAllowed && !(text.empty() && simpleKey) && !readsAsNonString(text)) {
    return Style::Plain;
  }
  return facts.singleAllowed ? Style::Single : Style::Double;
}

void YamlWriter::scalar(std::string_view text, Style style, bool multiline) {
  const int saved = indent_;
  indent_ = indent_ < 0 ? kIndent : indent_ + kIndent;
  switch (style) {
    case Style::Plain:
      if (!whitespace_) put(' ');
      out_.append(text);
      column_ += static_cast<int>(text.size());
      whitespace_ = false;
      indention_ = false;
      break;
    case Style::Single:
      singleQuoted(text, multiline);
      break;
    case Style::Double:
      doubleQuoted(text);
      break;
  }
  indent_ = saved;
}

// Quotes doubled; a line break written twice (a single one would read
// back as a space), the next line and a closing quote after a break
// indented.
void YamlWriter::singleQuoted(std::string_view s, bool multiline) {
  indicator("'", true, false, false);
  if (!multiline) {
    // One line: only the quotes to double.
    for (size_t from = 0; from < s.size();) {
      size_t quote = s.find('\'', from);
      size_t end = quote == std::string_view::npos ? s.size() : quote + 1;
      out_.append(s.substr(from, end - from));
      if (quote != std::string_view::npos) out_.push_back('\'');
      from = end;
    }
    column_ += static_cast<int>(s.size());
    indicator("'", false, false, false);
    return;
  }
  bool breaks = false;
  for (size_t i = 0; i < s.size();) {
    const size_t width = widthAt(s, i);
    if (isBreakAt(s, i)) {
      if (!breaks && s[i] == '\n') newline();
      if (s[i] == '\n') {
        newline();
      } else {
        out_.append(s.substr(i, width));
        column_ = 0;
      }
      indention_ = true;
      breaks = true;
    } else {
      if (breaks && s[i] != ' ') writeIndent(indent_);
      if (s[i] == '\'') put('\'');
      out_.append(s.substr(i, width));
      column_ += static_cast<int>(width);
      if (s[i] != ' ') {
        indention_ = false;
        breaks = false;
      }
    }
    i += width;
  }
  if (breaks) writeIndent(indent_);
  indicator("'", false, false, false);
}

// Everything outside the printable set, line breaks, the byte order
// mark, '"' and '\' as escapes.
void YamlWriter::doubleQuoted(std::string_view s) {
  indicator("\"", true, false, false);
  for (size_t i = 0; i < s.size();) {
    const size_t width = widthAt(s, i);
    const char c = s[i];
    if (isPrintableAt(s, i) && !isByteOrderMarkAt(s, i) && !isBreakAt(s, i) && c != '"' &&
        c != '\\') {
      out_.append(s.substr(i, width));
      column_ += static_cast<int>(width);
      i += width;
      continue;
    }
    escape(unicode::decodeUtf8(s, i).cp);
    i += width;
  }
  indicator("\"", false, false, false);
}

void YamlWriter::escape(uint32_t value) {
  put('\\');
  char shortForm = 0;
  switch (value) {
    case 0x00:
      shortForm = '0';
      break;
    case 0x07:
      shortForm = 'a';
      break;
    case 0x08:
      shortForm = 'b';
      break;
    case 0x09:
      shortForm = 't';
      break;
    case 0x0A:
      shortForm = 'n';
      break;
    case 0x0B:
      shortForm = 'v';
      break;
    case 0x0C:
      shortForm = 'f';
      break;
    case 0x0D:
      shortForm = 'r';
      break;
    case 0x1B:
      shortForm = 'e';
      break;
    case 0x22:
      shortForm = '"';
      break;
    case 0x5C:
      shortForm = '\\';
      break;
    case 0x85:
      shortForm = 'N';
      break;
    case 0xA0:
      shortForm = '_';
      break;
    case 0x2028:
      shortForm = 'L';
      break;
    case 0x2029:
      shortForm = 'P';
      break;
    default:
      break;
  }
  if (shortForm != 0) return put(shortForm);
  int digits = 8;
  if (value <= 0xFF) {
    put('x');
    digits = 2;
  } else if (value <= 0xFFFF) {
    put('u');
    digits = 4;
  } else {
    put('U');
  }
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) put(kHex[(value >> shift) & 0xF]);
}

}  // namespace orv::encode
