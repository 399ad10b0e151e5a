#include "encode/json.h"

#include <fmt/core.h>

#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

namespace orv::encode {

namespace {

using Json = nlohmann::ordered_json;

Json toValue(const Node& n) {
  switch (n.kind()) {
    case Node::Kind::String:
      return Json(n.text());
    case Node::Kind::Bool:
      return Json(n.boolean());
    case Node::Kind::List: {
      Json arr = Json::array();
      auto& items = arr.get_ref<Json::array_t&>();
      items.reserve(n.items().size());
      for (const auto& item : n.items()) items.push_back(toValue(item));
      return arr;
    }
    case Node::Kind::Map: {
      Json obj = Json::object();
      // entries() yields each key once, so append to the underlying vector
      // directly: the ordered map's own insert scans for the key every time.
      auto entries = n.entries();
      auto& members = static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
      members.reserve(entries.size());
      for (const auto* entry : entries) members.emplace_back(entry->first, toValue(entry->second));
      return obj;
    }
  }
  return Json();
}

// "<", ">", "&" and the UTF-8 forms of U+2028 and U+2029 as \u escapes.
// In the encoder's output these bytes occur only inside strings.
std::string escapeForHtml(std::string text) {
  auto special = [](const std::string& s, size_t i) {
    char c = s[i];
    if (c == '<' || c == '>' || c == '&') return true;
    return c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
           (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
  };
  size_t first = 0;
  while (first < text.size() && !special(text, first)) ++first;
  if (first == text.size()) return text;
  std::string out;
  out.reserve(text.size() + 64);
  out.append(text, 0, first);
  for (size_t i = first; i < text.size(); ++i) {
    if (!special(text, i)) {
      out.push_back(text[i]);
      continue;
    }
    switch (text[i]) {
      case '<':
        out.append("\\u003c");
        break;
      case '>':
        out.append("\\u003e");
        break;
      case '&':
        out.append("\\u0026");
        break;
      default:
        out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        i += 2;
        break;
    }
  }
  return out;
}

}  // namespace

Result<std::string> toJson(const Node& root) {
  try {
    // Written into a buffer sized from the document, so that a large
    // report is not copied through several doublings of the buffer.
    std::string text;
    text.reserve(root.textSize() + root.textSize() / 4 + 4096);
    nlohmann::detail::serializer<Json> writer(
        nlohmann::detail::output_adapter<char, std::string>(text), ' ',
        Json::error_handler_t::replace);
    writer.dump(toValue(root), /*pretty_print=*/true, /*ensure_ascii=*/false, /*indent_step=*/2);
    return escapeForHtml(std::move(text));
  } catch (const std::exception& e) {
    return failf("json: {}", e.what());
  }
}

}  // namespace orv::encode
