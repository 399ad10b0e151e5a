// The status report's whole road (reply bytes, reader, view, rows or
// records, writer) on arbitrary bytes: it refuses exactly what the generated parser refuses,
// the JSON form parses, and the YAML form reads back (with libyaml's parser
// and YAML's rules for plain scalars) to exactly the same document.
#include <yaml.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "status/view.h"

namespace {

using Json = nlohmann::ordered_json;

// A plain scalar as a YAML reader resolves it; our documents only hold
// strings, booleans and integers.
Json plainScalar(const std::string& s) {
  if (s == "true") return true;
  if (s == "false") return false;
  if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() < 19) {
    return std::stoll(s);
  }
  return s;
}

struct YamlReader {
  yaml_parser_t parser;
  bool failed = false;

  explicit YamlReader(const std::string& text) {
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~YamlReader() { yaml_parser_delete(&parser); }

  // The next event's type; scalars are returned through `scalar`.
  yaml_event_type_t next(Json* scalar = nullptr) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) {
      failed = true;
      return YAML_NO_EVENT;
    }
    auto type = ev.type;
    if (type == YAML_SCALAR_EVENT && scalar) {
      std::string v(reinterpret_cast<char*>(ev.data.scalar.value), ev.data.scalar.length);
      *scalar = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE ? plainScalar(v) : Json(v);
    }
    yaml_event_delete(&ev);
    return type;
  }

  std::optional<Json> node(yaml_event_type_t type, const Json& scalar) {
    // In place: Json converts to almost anything, std::optional<Json> included.
    if (type == YAML_SCALAR_EVENT) return std::optional<Json>(std::in_place, scalar);
    if (type == YAML_SEQUENCE_START_EVENT) {
      Json arr = Json::array();
      for (;;) {
        Json s;
        auto t = next(&s);
        if (t == YAML_SEQUENCE_END_EVENT) return arr;
        auto n = node(t, s);
        if (!n) return std::nullopt;
        arr.push_back(*n);
      }
    }
    if (type == YAML_MAPPING_START_EVENT) {
      Json obj = Json::object();
      for (;;) {
        Json key;
        auto t = next(&key);
        if (t == YAML_MAPPING_END_EVENT) return obj;
        if (t != YAML_SCALAR_EVENT) return std::nullopt;
        Json s;
        auto n = node(next(&s), s);
        if (!n) return std::nullopt;
        obj[key.is_string() ? key.get<std::string>() : key.dump()] = *n;
      }
    }
    return std::nullopt;
  }

  std::optional<Json> document() {
    if (next() != YAML_STREAM_START_EVENT || next() != YAML_DOCUMENT_START_EVENT) {
      return std::nullopt;
    }
    Json s;
    auto doc = node(next(&s), s);
    if (!doc || next() != YAML_DOCUMENT_END_EVENT || next() != YAML_STREAM_END_EVENT) {
      return std::nullopt;
    }
    return doc;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool all = data[0] & 1, showPeers = !(data[0] & 2);
  const auto form = data[0] & 4 ? orv::status::PeerForm::Records : orv::status::PeerForm::Table;
  const auto now = orv::status::WallClock::time_point{} + std::chrono::hours(24 * 365 * 56);

  auto json = orv::status::renderStatus(bytes, showPeers, all, orv::status::kJson, now, form);
  orv::daemon::v1::lite::GetStatusResponse resp;
  if (!resp.ParseFromString(bytes)) {
    if (json) std::abort();
    return 0;
  }
  auto yaml = orv::status::renderStatus(bytes, showPeers, all, orv::status::kYaml, now, form);
  if (!json || !yaml) std::abort();
  auto fromJson = Json::parse(*json, nullptr, /*allow_exceptions=*/false);
  if (fromJson.is_discarded() || !fromJson.is_object()) std::abort();
  YamlReader reader(*yaml);
  auto fromYaml = reader.document();
  if (!fromYaml || *fromYaml != fromJson) std::abort();
  return 0;
}
