// Indented JSON: two spaces per level, keys in the order given, "<", ">",
// "&", U+2028 and U+2029 escaped inside strings so the output is safe to
// embed in HTML and JavaScript, other non-ASCII written as UTF-8.
#pragma once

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
  void text(std::string_view text);
  void boolean(bool value);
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

// Rewrites "<", ">", "&" and the UTF-8 forms of U+2028 and U+2029 in encoded
// JSON text as \u003c, \u003e, \u0026, \u2028 and \u2029. Outside strings
// JSON text holds none of these bytes, so the values read back unchanged.
// For JSON that another encoder wrote.
std::string escapeJsonForHtml(std::string json);

}  // namespace orv::encode
