// A small ordered document model for the writers' tests and fuzz targets:
// texts, booleans, lists and maps, built once and fed to the tool's YAML and
// JSON writers and to their oracles (libyaml's emitter, nlohmann's
// serializer). Maps keep their keys either in the order
// they were set (records) or sorted by key bytes (dictionaries). Every text
// held is valid UTF-8: invalid bytes become U+FFFD when a text is stored, so
// both writers see the same keys and values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encode/yaml.h"

namespace testing_support {

class Node {
 public:
  enum class Kind : uint8_t { String, Bool, List, Map };
  using Entry = std::pair<std::string, Node>;

  static Node string(std::string text);
  // A text that asks the YAML writer for at least this quoting.
  static Node quoted(std::string text, orv::encode::YamlWriter::Style least);
  static Node boolean(bool value);
  static Node list();
  static Node stringList(std::vector<std::string> items);
  // Keys in the order they were first set.
  static Node map();
  // Keys in ascending byte order; a key set twice keeps its last value.
  static Node sortedMap();

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  orv::encode::YamlWriter::Style least() const { return least_; }
  bool boolean() const { return flag_; }
  const std::vector<Node>& items() const { return items_; }

  // Appends to a list.
  Node& push(Node item);
  // Sets a key of a map. In an insertion-ordered map a key set again keeps
  // its first place and takes the new value (such maps are records with a
  // handful of keys, so the lookup is a scan).
  Node& set(std::string_view key, Node value);

  // The entries of a map in output order, each key once.
  std::vector<const Entry*> entries() const;

 private:
  explicit Node(Kind kind) : kind_(kind) {}

  Kind kind_;
  bool sorted_ = false;
  bool flag_ = false;
  orv::encode::YamlWriter::Style least_ = orv::encode::YamlWriter::Style::Plain;
  std::string text_;
  std::vector<Node> items_;
  std::vector<Entry> entries_;
};

// Describes `n` to a writer of the tool (YamlWriter, JsonWriter).
template <typename Writer>
void describe(const Node& n, Writer& w) {
  switch (n.kind()) {
    case Node::Kind::String:
      if constexpr (requires { w.text(n.text(), n.least()); }) {
        w.text(n.text(), n.least());
      } else {
        w.text(n.text());
      }
      return;
    case Node::Kind::Bool:
      w.boolean(n.boolean());
      return;
    case Node::Kind::List:
      w.beginList();
      for (const auto& item : n.items()) describe(item, w);
      w.end();
      return;
    case Node::Kind::Map:
      w.beginMap();
      for (const auto* entry : n.entries()) {
        w.key(entry->first);
        describe(entry->second, w);
      }
      w.end();
      return;
  }
}

// The document as the tool's writers give it.
std::string toYaml(const Node& root);
std::string toJson(const Node& root);

// The document as nlohmann's serializer gives it (indented by two, UTF-8
// kept) with the escapes it does not make applied after: "<", ">", "&",
// U+2028, U+2029, the C1 controls and the bidirectional controls. The JSON
// writer's oracle.
std::string nlohmannJson(const Node& root);

}  // namespace testing_support
