#include "encode/yaml.h"

#include <fmt/core.h>
#include <yaml.h>

#include <array>
#include <cstdint>

namespace orv::encode {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The words the resolvers turn into null, booleans, infinities, NaN, or the
// merge and value keys.
constexpr std::array<std::string_view, 44> kTypedWords = {
    "~",     "null",  "Null", "NULL", "y",    "Y",    "yes",   "Yes",   "YES",   "n",     "N",
    "no",    "No",    "NO",   "true", "True", "TRUE", "false", "False", "FALSE", "on",    "On",
    "ON",    "off",   "Off",  "OFF",  ".inf", ".Inf", ".INF",  "+.inf", "+.Inf", "+.INF", "-.inf",
    "-.Inf", "-.INF", ".nan", ".NaN", ".NAN", "<<",   "=",     "nan",   "NaN",   "inf",   "Inf"};

// Integers in every base the resolvers know (0x, 0o, 0b, leading-zero octal,
// decimal with "_" or "," separators, base 60 with ":"), and floats (with an
// optional fraction and exponent, or base 60 with a fraction).
bool isNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  if (s.size() - i > 2 && s[i] == '0') {
    char base = s[i + 1];
    auto allOf = [&](auto pred) {
      bool digit = false;
      for (size_t k = i + 2; k < s.size(); ++k) {
        if (s[k] == '_') continue;
        if (!pred(s[k])) return false;
        digit = true;
      }
      return digit;
    };
    if (base == 'x' || base == 'X') return allOf(isHexDigit);
    if (base == 'o' || base == 'O') return allOf([](char c) { return c >= '0' && c <= '7'; });
    if (base == 'b' || base == 'B') return allOf([](char c) { return c == '0' || c == '1'; });
  }
  bool mantissa = false;
  if (isDigit(s[i])) {
    mantissa = true;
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
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
    if (i > start && isDigit(s[start])) mantissa = true;
  }
  if (!mantissa) return false;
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

// libyaml's emitter with our settings, writing into a string. Every call
// reports failure instead of leaving a broken emitter behind.
class Emitter {
 public:
  Emitter() {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (!ok_) return;
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    yaml_emitter_set_encoding(&emitter_, YAML_UTF8_ENCODING);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Emitter() {
    if (ok_) yaml_emitter_delete(&emitter_);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  Result<std::string> document(const Node& root) {
    if (!ok_) return failf("yaml: cannot initialize the emitter");
    // A large report would otherwise pass through several doublings of the
    // buffer, each briefly holding the old and the new copy.
    out_.reserve(root.textSize() + root.textSize() / 4 + 4096);
    yaml_event_t ev;
    if (!check(yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING), "stream start") ||
        !emit(ev) ||
        !check(yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1),
               "document start") ||
        !emit(ev) || !node(root) ||
        !check(yaml_document_end_event_initialize(&ev, 1), "document end") || !emit(ev) ||
        !check(yaml_stream_end_event_initialize(&ev), "stream end") || !emit(ev) ||
        !check(yaml_emitter_flush(&emitter_), "flush")) {
      return fail(Error(error_));
    }
    return std::move(out_);
  }

 private:
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  bool check(int rc, const char* what) {
    if (rc != 0) return true;
    if (error_.empty()) error_ = fmt::format("yaml: cannot build the {} event", what);
    return false;
  }

  // The emitter owns the event from here on, whether it succeeds or not.
  bool emit(yaml_event_t& ev) {
    if (yaml_emitter_emit(&emitter_, &ev) != 0) return true;
    if (error_.empty()) {
      error_ =
          fmt::format("yaml: {}", emitter_.problem != nullptr ? emitter_.problem : "emitter error");
    }
    return false;
  }

  bool scalar(std::string_view text) {
    // Texts in the document are valid UTF-8 (see Node), which libyaml
    // requires. Plain when libyaml finds it safe and it reads back as a
    // string; otherwise libyaml picks single or double quotes.
    static const char kEmpty[] = "";
    const char* data = text.empty() ? kEmpty : text.data();
    int plain = readsAsNonString(text) ? 0 : 1;
    yaml_event_t ev;
    return check(yaml_scalar_event_initialize(
                     &ev, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(data)),
                     static_cast<int>(text.size()), plain, 1, YAML_ANY_SCALAR_STYLE),
                 "scalar") &&
           emit(ev);
  }

  bool boolean(bool value) {
    std::string_view text = value ? "true" : "false";
    yaml_event_t ev;
    return check(yaml_scalar_event_initialize(
                     &ev, nullptr, nullptr,
                     reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                     static_cast<int>(text.size()), 1, 0, YAML_PLAIN_SCALAR_STYLE),
                 "scalar") &&
           emit(ev);
  }

  bool node(const Node& n) {
    yaml_event_t ev;
    switch (n.kind()) {
      case Node::Kind::String:
        if (n.text().size() > static_cast<size_t>(INT32_MAX)) {
          error_ = "yaml: text too long";
          return false;
        }
        return scalar(n.text());
      case Node::Kind::Bool:
        return boolean(n.boolean());
      case Node::Kind::List:
        if (!check(yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1,
                                                        YAML_BLOCK_SEQUENCE_STYLE),
                   "sequence start") ||
            !emit(ev)) {
          return false;
        }
        for (const auto& item : n.items()) {
          if (!node(item)) return false;
        }
        return check(yaml_sequence_end_event_initialize(&ev), "sequence end") && emit(ev);
      case Node::Kind::Map:
        if (!check(yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1,
                                                       YAML_BLOCK_MAPPING_STYLE),
                   "mapping start") ||
            !emit(ev)) {
          return false;
        }
        for (const auto* entry : n.entries()) {
          if (entry->first.size() > static_cast<size_t>(INT32_MAX)) {
            error_ = "yaml: key too long";
            return false;
          }
          if (!scalar(entry->first) || !node(entry->second)) return false;
        }
        return check(yaml_mapping_end_event_initialize(&ev), "mapping end") && emit(ev);
    }
    return false;
  }

  yaml_emitter_t emitter_;
  bool ok_ = false;
  std::string out_;
  std::string error_;
};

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
  for (auto word : kTypedWords) {
    if (text == word) return true;
  }
  return isNumber(text) || isTimestamp(text);
}

Result<std::string> toYaml(const Node& root) {
  Emitter emitter;
  return emitter.document(root);
}

}  // namespace orv::encode
