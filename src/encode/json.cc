#include "encode/json.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "core/block.h"
#include "core/text.h"
#include "core/unicode.h"

namespace orv::encode {

namespace {

// What the string writer does with each byte: copy it, or look closer.
// Controls, '"' and '\\' need escapes, "<", ">" and "&" the HTML-safe ones;
// 0xC2, 0xD8 and 0xE2 begin the two-byte C1 controls, U+061C, and the
// three-byte U+2028, U+2029 and the other bidirectional controls, among
// characters that are copied.
// Written once for a byte and for a block of them (lanes all ones where it
// holds).
template <typename B>
constexpr auto needsEscape(B b) {
  return (b < 0x20) | (b == '"') | (b == '\\') | (b == '<') | (b == '>') | (b == '&');
}
template <typename B>
constexpr auto mayBeEscaped(B b) {
  return (b == 0xC2) | (b == 0xD8) | (b == 0xE2);
}
enum : uint8_t { kCopy = 0, kEscape = 1, kMaybeEscaped = 2 };
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned b = 0; b < 0x100; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    table[b] = needsEscape(byte) ? kEscape : mayBeEscaped(byte) ? kMaybeEscaped : kCopy;
  }
  return table;
}();

constexpr char kHex[] = "0123456789abcdef";

// The bytes of a block that kByteClass does not copy.
block::Mask toLookAt(block::Bytes b) { return needsEscape(b) | mayBeEscaped(b); }

// Written as \uXXXX although JSON allows them raw: the C1 controls, which a
// terminal obeys, the bidirectional controls, which make it show the text
// around them in another order, and U+2028 and U+2029, which end a line of
// JavaScript.
bool escapedAlthoughAllowed(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || orv::isBidiControl(cp);
}

void appendUnicodeEscape(std::string& out, char32_t cp) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

void appendEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default: {
      // Other controls and the HTML-significant "<", ">", "&".
      const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      out.append(escape, sizeof escape);
      return;
    }
  }
}

}  // namespace

void JsonWriter::appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  const size_t n = text.size();
  size_t copied = 0;
  for (size_t i = 0; i < n; ++i) {
    i = block::skipPlain(text, i, toLookAt);
    if (i == n) break;
    const auto b = static_cast<unsigned char>(text[i]);
    const uint8_t kind = kByteClass[b];
    if (kind == kCopy) continue;
    if (kind == kMaybeEscaped) {
      const auto d = unicode::decodeUtf8(text, i);
      if (!d.valid || !escapedAlthoughAllowed(d.cp)) continue;
      out.append(text.substr(copied, i - copied));
      appendUnicodeEscape(out, d.cp);
      i += d.size - 1;
      copied = i + 1;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    appendEscape(out, b);
    copied = i + 1;
  }
  out.append(text.substr(copied));
  out.push_back('"');
}

void JsonWriter::begin(char open) {
  // Runs before the push, so that the opening bracket is placed by the parent's depth and comma
  // state.
  value();
  out_.push_back(open);
  open_.push_back({open == '{' ? '}' : ']', true});
}

// Needs a container to be open. It is popped before the indent is written, so the closing bracket
// lines up with the line that opened it; an empty container stays on one line as {} or [].
void JsonWriter::end() {
  const Open open = open_.back();
  open_.pop_back();
  if (!open.empty) newlineAndIndent();
  out_.push_back(open.close);
}

// Valid only inside an open map. The comma and line break are written here, and afterKey_ tells
// the next value to leave them out.
void JsonWriter::key(std::string_view text) {
  Open& open = open_.back();
  if (!open.empty) out_.push_back(',');
  open.empty = false;
  newlineAndIndent();
  appendString(out_, text);
  out_.append(": ");
  afterKey_ = true;
}

void JsonWriter::plainKey(std::string_view text) {
  Open& open = open_.back();
  if (!open.empty) out_.push_back(',');
  open.empty = false;
  newlineAndIndent();
  out_.push_back('"');
  out_.append(text);
  out_.append("\": ");
  afterKey_ = true;
}

void JsonWriter::text(std::string_view text) {
  value();
  appendString(out_, text);
}

void JsonWriter::boolean(bool value) {
  // The parameter hides the method of the same name, hence this->.
  this->value();
  out_.append(value ? "true" : "false");
}

void JsonWriter::number(int64_t value) {
  this->value();
  const fmt::format_int digits(value);
  out_.append(digits.data(), digits.size());
}

// A list item goes on a line of its own; a map's value follows its key.
void JsonWriter::value() {
  if (afterKey_) {
    // Cleared at once, so that the items of a list begun after a key still get their own lines.
    afterKey_ = false;
    return;
  }
  // The document's outermost value has no comma or line break before it.
  if (open_.empty()) return;
  Open& open = open_.back();
  if (!open.empty) out_.push_back(',');
  open.empty = false;
  newlineAndIndent();
}

void JsonWriter::newlineAndIndent() {
  out_.push_back('\n');
  out_.append(2 * open_.size(), ' ');
}

}  // namespace orv::encode
