// Indented JSON, the one writer of every JSON document the tool prints: two
// spaces per level, keys in the order given; inside strings "<", ">", "&",
// U+2028 and U+2029 escaped so the output is safe to embed in HTML and
// JavaScript, the C1 controls U+0080 to U+009F and the bidirectional
// controls escaped so that a terminal showing the document obeys none of
// them; other non-ASCII written as UTF-8. A JSON reader gets the same
// values either way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::encode {

// Writes one document straight into `out`, described by the same calls as
// YamlWriter: begin a map or a list, give each map entry its key() and then
// its value, end() what was begun. Texts must be valid UTF-8; keys must not
// repeat. No final line feed.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginMap() { begin('{'); }
  void beginList() { begin('['); }
  void end();
  void key(std::string_view text);
  // A key of the program's own that needs no escape (ASCII letters, digits
  // and "_"), written without looking at it: the keys that repeat in every
  // record of a long list.
  void plainKey(std::string_view text);
  void text(std::string_view text);
  void boolean(bool value);
  void number(int64_t value);
  void finish() {}

  // Appends `text` as a JSON string, quotes included.
  static void appendString(std::string& out, std::string_view text);

 private:
  struct Open {
    char close;
    bool empty;
  };
  void begin(char open);
  void value();  // what comes before any value
  void newlineAndIndent();

  std::string& out_;
  std::vector<Open> open_;
  bool afterKey_ = false;
};

}  // namespace orv::encode
