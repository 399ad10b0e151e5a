#include "encode/node.h"

#include <algorithm>

#include "core/text.h"
#include "core/unicode.h"

namespace orv::encode {

namespace {

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = unicode::decodeUtf8(s, i);
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

// Keeps the text when it is valid UTF-8 (the usual case) instead of copying.
std::string validated(std::string text) {
  if (isValidUtf8(text)) return text;
  return toValidUtf8(text);
}

}  // namespace

Node Node::string(std::string text) {
  Node n(Kind::String);
  n.text_ = validated(std::move(text));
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
    if (i + 1 < out.size() && out[i + 1]->first == out[i]->first) continue;
    unique.push_back(out[i]);
  }
  return unique;
}

size_t Node::textSize() const {
  size_t n = text_.size();
  for (const auto& item : items_) n += item.textSize();
  for (const auto& [key, value] : entries_) n += key.size() + value.textSize();
  return n;
}

}  // namespace orv::encode
