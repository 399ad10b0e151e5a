/*
 * Writes indented JSON directly into the caller's string and makes JSON from elsewhere fit for
 * HTML. The writer keeps a stack of open containers, whose depth sets the indent and whose top
 * entry tells whether a comma is due. Each value first passes through value(), which places it
 * either after its key or on a line of its own. Strings are scanned in blocks, so that plain runs
 * are copied whole and only special bytes are handled singly.
 */
#include "encode/json.h"

#include <array>
#include <cstdint>

#include "encode/block.h"

namespace orv::encode {

namespace {

// What the string writer does with each byte: copy it, or look closer.
// Controls, '"' and '\\' need escapes, "<", ">" and "&" the HTML-safe ones,
// and 0xE2 may begin U+2028 or U+2029.
enum : uint8_t { kCopy = 0, kEscape = 1, kMaybeSeparator = 2 };
// Must mark the same bytes as toLookAt: the block scan finds a byte, and this table then decides
// how it is treated.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = kEscape;
  for (int b : {'"', '\\', '<', '>', '&'}) table[b] = kEscape;
  table[0xE2] = kMaybeSeparator;
  return table;
}();

constexpr char kHex[] = "0123456789abcdef";

// The bytes of a block that kByteClass does not copy: the same test a block
// at a time, for the long runs of plain text in between.
block::Mask toLookAt(block::Bytes b) {
  return (b < 0x20) | (b == '"') | (b == '\\') | (b == '<') | (b == '>') | (b == '&') | (b == 0xE2);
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
  // Start of the text not yet written. Everything from here to i is plain and is appended in one
  // piece when an escape interrupts it: for a"b, "a" goes out before the escape and "b" after the
  // loop.
  size_t copied = 0;
  for (size_t i = 0; i < n; ++i) {
    i = block::skipPlain(text, i, toLookAt);
    if (i == n) break;
    const auto b = static_cast<unsigned char>(text[i]);
    const uint8_t kind = kByteClass[b];
    if (kind == kCopy) continue;
    if (kind == kMaybeSeparator) {
      if (i + 2 >= n || text[i + 1] != '\x80' || (text[i + 2] != '\xA8' && text[i + 2] != '\xA9')) {
        // Another character that starts with 0xE2; it stays in the pending run and is copied with
        // it.
        continue;
      }
      out.append(text.substr(copied, i - copied));
      out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      // Skips two of the three bytes, and the loop's own increment skips the last.
      i += 2;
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

void JsonWriter::text(std::string_view text) {
  value();
  appendString(out_, text);
}

void JsonWriter::boolean(bool value) {
  // The parameter hides the method of the same name, hence this->.
  this->value();
  out_.append(value ? "true" : "false");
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

std::string escapeJsonForHtml(std::string text) {
  auto special = [](const std::string& s, size_t i) {
    char c = s[i];
    if (c == '<' || c == '>' || c == '&') return true;
    return c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
           (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
  };
  size_t first = 0;
  while (first < text.size() && !special(text, first)) ++first;
  // With nothing to rewrite, the text is returned without building a second string.
  if (first == text.size()) return text;
  std::string out;
  out.reserve(text.size() + 64);
  out.append(text, 0, first);
  for (size_t i = first; i < text.size(); ++i) {
    if (!special(text, i)) {
      out.push_back(text[i]);
      continue;
    }
    switch (text[i]) {
      case '<':
        out.append("\\u003c");
        break;
      case '>':
        out.append("\\u003e");
        break;
      case '&':
        out.append("\\u0026");
        break;
      default:
        // special() has already checked that i + 2 is inside the text, and only the last byte
        // tells the two separators apart.
        out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        i += 2;
        break;
    }
  }
  return out;
}

}  // namespace orv::encode
