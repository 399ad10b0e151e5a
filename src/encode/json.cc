#include "encode/json.h"

#include <fmt/core.h>

#include <exception>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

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
      Json::array_t items;
      items.reserve(n.items().size());
      for (const auto& item : n.items()) items.push_back(toValue(item));
      return Json(std::move(items));
    }
    case Node::Kind::Map: {
      // entries() yields each key once, so the members are built as one
      // range: inserting them one by one would scan for each key.
      auto entries = n.entries();
      std::vector<std::pair<std::string, Json>> members;
      members.reserve(entries.size());
      for (const auto* entry : entries) members.emplace_back(entry->first, toValue(entry->second));
      return Json(Json::object_t(std::make_move_iterator(members.begin()),
                                 std::make_move_iterator(members.end())));
    }
  }
  return Json();
}

}  // namespace

std::string escapeJsonForHtml(std::string text) {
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

Result<std::string> toJson(const Node& root) {
  try {
    return escapeJsonForHtml(
        toValue(root).dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
  } catch (const std::exception& e) {
    return failf("json: {}", e.what());
  }
}

}  // namespace orv::encode
