// A small ordered document model, the input of the YAML and JSON writers:
// texts, booleans, lists and maps. Maps keep their keys either in the order
// they were set (records) or sorted by key bytes (dictionaries). Every text
// held is valid UTF-8: invalid bytes become U+FFFD when a text is stored, so
// both writers see the same keys and values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::encode {

class Node {
 public:
  enum class Kind : uint8_t { String, Bool, List, Map };
  using Entry = std::pair<std::string, Node>;

  static Node string(std::string text);
  static Node boolean(bool value);
  static Node list();
  static Node stringList(std::vector<std::string> items);
  // Keys in the order they were first set.
  static Node map();
  // Keys in ascending byte order; a key set twice keeps its last value.
  static Node sortedMap();

  Kind kind() const { return kind_; }
  bool sorted() const { return sorted_; }
  const std::string& text() const { return text_; }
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

  // Bytes of text held by this node and its children, keys included: a
  // lower bound of any encoding's size, used to size output buffers.
  size_t textSize() const;

 private:
  explicit Node(Kind kind) : kind_(kind) {}

  Kind kind_;
  bool sorted_ = false;
  bool flag_ = false;
  std::string text_;
  std::vector<Node> items_;
  std::vector<Entry> entries_;
};

}  // namespace orv::encode
