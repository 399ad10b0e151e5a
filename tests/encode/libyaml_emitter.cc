#include "encode/libyaml_emitter.h"

#include <fmt/core.h>
#include <yaml.h>

#include <cstdint>

#include "core/text.h"
#include "core/unicode.h"
#include "encode/yaml.h"

namespace testing_support {

namespace {

using orv::Error;
using orv::Result;
using orv::encode::readsAsNonString;

bool hasBidiControl(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto d = orv::unicode::decodeUtf8(text, i);
    if (orv::isBidiControl(d.cp)) return true;
    i += d.size;
  }
  return false;
}

// The bidirectional controls of a document, which stand only in double-quoted
// texts (see scalar()), as the escapes \uXXXX.
std::string escapeBidiControls(std::string_view doc) {
  std::string out;
  for (size_t i = 0; i < doc.size();) {
    const auto d = orv::unicode::decodeUtf8(doc, i);
    if (orv::isBidiControl(d.cp)) {
      out += fmt::format("\\u{:04X}", static_cast<uint32_t>(d.cp));
    } else {
      out.append(doc.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

// libyaml's emitter with our settings, writing into a string. Every call
// reports failure instead of leaving a broken emitter behind.
class Emitter {
 public:
  Emitter() {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (!ok_) return;
    // libyaml keeps the address of out_ and writes to it through the callback, so this object must
    // stay where it is. That is why copying is deleted.
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    yaml_emitter_set_encoding(&emitter_, YAML_UTF8_ENCODING);
    yaml_emitter_set_indent(&emitter_, 2);
    // A negative width means no limit, so long texts are not folded at spaces.
    yaml_emitter_set_width(&emitter_, -1);
    // Without this, libyaml would escape non-ASCII characters inside double quotes.
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Emitter() {
    // After a failed initialization there is nothing to release.
    if (ok_) yaml_emitter_delete(&emitter_);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  Result<std::string> document(const Node& root) {
    if (!ok_) return orv::failf("yaml: cannot initialize the emitter");
    yaml_event_t ev;
    if (!check(yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING), "stream start") ||
        !emit(ev) ||
        !check(yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1),
               "document start") ||
        !emit(ev) || !node(root) ||
        !check(yaml_document_end_event_initialize(&ev, 1), "document end") || !emit(ev) ||
        !check(yaml_stream_end_event_initialize(&ev), "stream end") || !emit(ev) ||
        !check(yaml_emitter_flush(&emitter_), "flush")) {
      return orv::fail(Error(error_));
    }
    return escapeBidiControls(out_);
  }

 private:
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  bool check(int rc, const char* what) {
    if (rc != 0) return true;
    // Keeps the earliest message, which is closest to the cause.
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

  bool scalar(std::string_view text,
              orv::encode::YamlWriter::Style least = orv::encode::YamlWriter::Style::Plain) {
    // Texts in the document are valid UTF-8 (see Node), which libyaml
    // requires. Plain when libyaml finds it safe and it reads back as a
    // string; otherwise libyaml picks single or double quotes.
    static const char kEmpty[] = "";
    const char* data = text.empty() ? kEmpty : text.data();
    // A bidirectional control, which libyaml counts as printable, sends the
    // text to double quotes, as any character that needs an escape does;
    // document() then writes the control itself as its escape.
    const bool bidi = hasBidiControl(text);
    int plain = readsAsNonString(text) || bidi ? 0 : 1;
    yaml_event_t ev;
    return check(yaml_scalar_event_initialize(
                     &ev, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(data)),
                     static_cast<int>(text.size()), plain, 1, requested(least, bidi)),
                 "scalar") &&
           emit(ev);
  }

  // The style asked of libyaml for a text: the quoting the document asks
  // for, double quotes for a bidirectional control, else libyaml's choice.
  static yaml_scalar_style_t requested(orv::encode::YamlWriter::Style least, bool bidi) {
    using Style = orv::encode::YamlWriter::Style;
    if (bidi || least == Style::Double) return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    if (least == Style::Single) return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    return YAML_ANY_SCALAR_STYLE;
  }

  bool boolean(bool value) {
    // Plain style is the only one allowed here, which keeps the boolean false apart from the
    // quoted text 'false'.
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
        return scalar(n.text(), n.least());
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

Result<std::string> libyamlEmit(const Node& root) {
  // A fresh emitter for each call means a failed document leaves no state behind for the next.
  Emitter emitter;
  return emitter.document(root);
}

}  // namespace testing_support
