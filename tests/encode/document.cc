/*
 * Builds trees of nodes and renders them as YAML or JSON for comparison in tests. Texts and keys
 * are repaired to valid UTF-8 as they go in, so the code that reads a tree does no checking of its
 * own. toYaml() and toJson() walk the tree through describe(), while nlohmannJson() converts it to
 * a separate value first, so the two JSON results share little beyond the tree and entries().
 */
#include "encode/document.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/text.h"
#include "core/unicode.h"
#include "encode/json.h"
#include "encode/yaml.h"

namespace testing_support {

namespace {

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // An ASCII byte is a whole, valid sequence, so only bytes from 0x80 up need decoding.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = orv::unicode::decodeUtf8(s, i);
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

// Keeps the text when it is valid UTF-8 (the usual case) instead of copying.
std::string validated(std::string text) {
  if (isValidUtf8(text)) return text;
  return orv::toValidUtf8(text);
}

}  // namespace

Node Node::string(std::string text) {
  Node n(Kind::String);
  n.text_ = validated(std::move(text));
  return n;
}

Node Node::quoted(std::string text, orv::encode::YamlWriter::Style least) {
  Node n = string(std::move(text));
  n.least_ = least;
  return n;
}

Node Node::boolean(bool value) {
  Node n(Kind::Bool);
  n.flag_ = value;
  return n;
}

Node Node::list() { return Node(Kind::List); }

Node Node::stringList(std::vector<std::string> items) {
  Node n(Kind::List);
  n.items_.reserve(items.size());
  for (auto& item : items) n.items_.push_back(string(std::move(item)));
  return n;
}

Node Node::map() { return Node(Kind::Map); }

Node Node::sortedMap() {
  Node n(Kind::Map);
  n.sorted_ = true;
  return n;
}

Node& Node::push(Node item) {
  items_.push_back(std::move(item));
  return *this;
}

Node& Node::set(std::string_view key, Node value) {
  // The key is repaired before the lookup, so keys that differ only in their invalid bytes can
  // meet as one: "\xFF" and "\xFE" both become U+FFFD, and the later value wins.
  std::string k = validated(std::string(key));
  if (!sorted_) {
    for (auto& entry : entries_) {
      if (entry.first == k) {
        entry.second = std::move(value);
        return *this;
      }
    }
  }
  // Sorted maps sort and drop repeated keys when read (entries()), which
  // keeps setting n keys at n log n.
  entries_.emplace_back(std::move(k), std::move(value));
  return *this;
}

// The pointers lead into entries_, so a later set() on this map may leave them dangling.
std::vector<const Node::Entry*> Node::entries() const {
  std::vector<const Entry*> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(&entry);
  if (!sorted_) return out;
  // std::string compares as unsigned bytes. The stable sort keeps repeated
  // keys in the order they were set, so the last of each run is the value
  // set last.
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry* a, const Entry* b) { return a->first < b->first; });
  std::vector<const Entry*> unique;
  unique.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // An entry gives way to a following one with the same key. Setting b=1, a=2, b=3 sorts to a=2,
    // b=1, b=3; b=1 is skipped and a=2, b=3 remain.
    if (i + 1 < out.size() && out[i + 1]->first == out[i]->first) continue;
    unique.push_back(out[i]);
  }
  return unique;
}

namespace {

using Json = nlohmann::ordered_json;

Json toValue(const Node& n) {
  switch (n.kind()) {
    case Node::Kind::String:
      return Json(n.text());
    case Node::Kind::Bool:
      return Json(n.boolean());
    case Node::Kind::List: {
      Json::array_t items;
      for (const auto& item : n.items()) items.push_back(toValue(item));
      return Json(std::move(items));
    }
    case Node::Kind::Map: {
      Json::object_t members;
      // ordered_json keeps members in insertion order, so the order given by entries() reaches the
      // output.
      for (const auto* entry : n.entries()) members.emplace(entry->first, toValue(entry->second));
      return Json(std::move(members));
    }
  }
  return Json();
}

}  // namespace

std::string toYaml(const Node& root) {
  std::string out;
  orv::encode::YamlWriter w(out);
  describe(root, w);
  w.finish();
  return out;
}

std::string toJson(const Node& root) {
  std::string out;
  orv::encode::JsonWriter w(out);
  describe(root, w);
  w.finish();
  return out;
}

std::string nlohmannJson(const Node& root) {
  const std::string text =
      toValue(root).dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  // Outside strings JSON text holds none of these characters, so the values
  // read back unchanged.
  auto escaped = [](char32_t cp) {
    switch (cp) {
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
      case 0x061C:
      case 0x200E:
      case 0x200F:
        return true;
      default:
        // These ranges are the C1 controls, then the bidirectional embeddings and overrides, then
        // the isolates.
        return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
               (cp >= 0x2066 && cp <= 0x2069);
    }
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto d = orv::unicode::decodeUtf8(text, i);
    if (escaped(d.cp)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(d.cp));
    } else {
      out.append(text, i, d.size);
    }
    i += d.size;
  }
  return out;
}

}  // namespace testing_support
