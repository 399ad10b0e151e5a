// Random documents for the writers' differential fuzz targets, built from
// the input bytes: nested maps (in insertion or sorted order), lists,
// booleans and texts. Texts are drawn mostly from the characters that steer
// quoting, escaping and layout (indicators, spaces, line breaks of every
// kind, digits and the letters of typed values, non-ASCII and non-printable
// characters, the HTML-significant ones), with raw bytes and long runs now
// and then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "encode/document.h"

namespace fuzz_documents {

// Characters that matter to the emitter and to the resolvers.
inline constexpr std::string_view kPieces[] = {
    " ",
    "  ",
    "\n",
    "\r",
    "\t",
    "\r\n",
    "\xC2\x85",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xEF\xBB\xBF",
    "\xEF\xBF\xBE",
    "\xEF\xBF\xBD",
    "\xC2\xA0",
    "\xC2\x80",
    "\xC3\xA9",
    "\xE9\x96\x8B",
    "\xF0\x9F\x98\x80",
    "\xED\x9F\xBF",
    "\xEE\x80\x80",
    std::string_view("\0", 1),
    "\x7F",
    "\x1B",
    "\x01",
    "#",
    ",",
    "[",
    "]",
    "{",
    "}",
    "&",
    "*",
    "!",
    "|",
    ">",
    "'",
    "\"",
    "%",
    "@",
    "`",
    "?",
    ":",
    "-",
    ".",
    "~",
    "_",
    "+",
    "=",
    "<",
    "\\",
    "/",
    "0",
    "1",
    "7",
    "9",
    "e",
    "E",
    "x",
    "o",
    "b",
    "y",
    "n",
    "a",
    "true",
    "null",
    "no",
    "0x",
    "0b",
    "0o",
    ".inf",
    ".nan",
    "---",
    "...",
    "- ",
    ": ",
    " #",
    "2024-01-02",
    "1:30",
    "12",
    "1.5",
    "host",
    "10.0.0.0/24",
    "\xE2\x80\xA8\n",
    " \n",
    "\n ",
};
inline constexpr size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  std::string text() {
    std::string out;
    const uint8_t length = byte();
    if (length == 0xFF) {
      // A long text: one piece repeated, for the 128-byte key limit.
      out.assign(static_cast<size_t>(120 + byte() % 20), 'k');
      out += kPieces[byte() % kPieceCount];
      return out;
    }
    for (int i = 0; i < length % 12 && !empty(); ++i) {
      const uint8_t b = byte();
      if (b < 0xF0) {
        out += kPieces[b % kPieceCount];
      } else {
        out.push_back(static_cast<char>(byte()));  // any byte, cleaned by Node
      }
    }
    return out;
  }

  testing_support::Node node(int depth) {
    const uint8_t kind = byte();
    if (depth >= 5 || kind < 0x60) return testing_support::Node::string(text());
    if (kind < 0x68) return testing_support::Node::boolean(kind & 1);
    if (kind < 0xB0) {
      testing_support::Node list = testing_support::Node::list();
      const int count = byte() % 6;
      for (int i = 0; i < count && !empty(); ++i) list.push(node(depth + 1));
      return list;
    }
    testing_support::Node map =
        (kind & 1) ? testing_support::Node::sortedMap() : testing_support::Node::map();
    const int count = byte() % 6;
    for (int i = 0; i < count && !empty(); ++i) {
      std::string key = text();
      map.set(key, node(depth + 1));
    }
    return map;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Mostly a map at the root, as in the tool; any node now and then.
inline testing_support::Node document(Input& in) {
  testing_support::Node root = testing_support::Node::map();
  if (in.byte() < 0x20) return in.node(0);
  while (!in.empty()) {
    std::string key = in.text();
    root.set(key, in.node(1));
  }
  return root;
}

}  // namespace fuzz_documents
