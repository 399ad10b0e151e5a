// Block-style YAML: two spaces per nested mapping, sequences with their "- "
// at the key's column, no line folding, non-ASCII written as UTF-8, no
// document markers, a line feed at the end. A text stands plain when it
// reads back as the same string, else in single quotes, else (line breaks
// next to spaces, characters that need escapes) in double quotes; keys over
// 128 bytes or with line breaks are written as "? key" and ": value". The
// bytes are those libyaml 0.2.5's emitter gives with these settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::encode {

// Writes one document as it is described, straight into `out`: begin a
// map or a list, give each map entry its key() and then its value, end()
// what was begun, finish() once at the end. Texts must be valid UTF-8 (the
// caller cleans what comes from outside); map keys are written in the
// order given and must not repeat. The JSON writer takes the same calls.
class YamlWriter {
 public:
  explicit YamlWriter(std::string& out) : out_(out) {}

  void beginMap();
  void beginList();
  void end();
  void key(std::string_view text);
  void text(std::string_view text);
  // How a text stands: plain, in single quotes or in double quotes, each
  // able to hold more texts than the one before.
  enum class Style : uint8_t { Plain, Single, Double };
  // What a text needs as a value to read back as itself: its least
  // quoting, and whether it holds a line break.
  struct Needs {
    Style style = Style::Plain;
    bool multiline = false;
  };
  static Needs needs(std::string_view text);
  // A text quoted at least as `least` asks, more when the text needs it (as
  // libyaml's emitter does with that style requested): lines meant to line
  // up as columns can all be quoted when one of them must be.
  void text(std::string_view text, Style least);
  // A text written as `needs` says, without looking at it again: what
  // needs() gave for it, or for a set of texts to be written alike, the
  // greatest style and any line break of theirs.
  void text(std::string_view text, Needs needs);
  void boolean(bool value);
  void number(int64_t value);
  // Ends the last line.
  void finish();

 private:
  struct Open {
    bool map;
    bool started;    // the first entry or item was written
    bool inMapping;  // a list that is a mapping's value
    int savedIndent;
  };
  // What comes before any value; true for a mapping's value.
  bool value();
  void start(Open& open);
  void put(char c);
  void newline();
  void writeIndent(int indent);
  void indicator(std::string_view text, bool needSpace, bool isWhitespace, bool isIndention);
  int nested(bool indentless) const;
  // The style a text needs, and whether it holds a line break.
  static Style styleOf(std::string_view text, bool simpleKey, bool& multiline);
  void scalar(std::string_view text, Style style, bool multiline);
  void singleQuoted(std::string_view s, bool multiline);
  void doubleQuoted(std::string_view s);
  void escape(uint32_t value);

  static constexpr int kIndent = 2;

  std::string& out_;
  std::vector<Open> open_;
  int indent_ = -1;  // no collection open yet
  int column_ = 0;
  bool whitespace_ = true;  // the last thing written was white space
  bool indention_ = true;   // the line holds only indentation so far
};

// True when a plain scalar with this text would read back as something other
// than a string under the YAML 1.1 or 1.2 resolvers (null, booleans
// including yes/no/on/off/y/n, integers and floats in every spelling those
// readers match, "_" runs included, .inf/.nan, timestamps, the merge and
// value keys) or when the text is empty. Such texts are quoted.
bool readsAsNonString(std::string_view text);

}  // namespace orv::encode
