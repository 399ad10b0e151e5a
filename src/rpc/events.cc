#include "rpc/events.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/ascii.h"
#include "core/unicode.h"
#include "rpc/status_error.h"

namespace orv::rpc {

namespace lite = orv::daemon::v1::lite;

namespace {

Error endOfStream() { return Error("EOF", ErrorKind::EndOfStream); }

// The value of a "\uXXXX" escape starting at s[i], if there is one.
std::optional<unsigned> unicodeEscape(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
  unsigned v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!isHexDigit(s[k])) return std::nullopt;
    v = v * 16 + hexDigitValue(s[k]);
  }
  return v;
}

// Event data comes from another process and may be broken in ways that the
// JSON decoder rejects as a whole: a stray invalid UTF-8 byte or a lone
// surrogate escape anywhere would otherwise make every member unreadable, so
// that an "auth_url" event with a pending URL would read as one without.
// Inside strings, each invalid byte and each lone surrogate escape becomes
// U+FFFD instead, which keeps the document's meaning (a broken text is still
// a non-empty text) and lets the other members be read. Bytes outside
// strings are left alone: anything but ASCII there is a syntax error anyway.
std::string repairStrings(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const auto b = static_cast<unsigned char>(c);
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(c);
      ++i;
    } else if (c == '"') {
      inString = false;
      out.push_back(c);
      ++i;
    } else if (c == '\\') {
      auto v = unicodeEscape(s, i);
      if (!v) {
        // Any other escape: copy it whole so that an escaped quote does not
        // end the string here; an invalid one fails decoding later.
        out.push_back(c);
        if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0x80) {
          out.push_back(s[i + 1]);
          ++i;
        }
        ++i;
      } else if (*v >= 0xD800 && *v <= 0xDBFF) {
        auto low = unicodeEscape(s, i + 6);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          out.append(s.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
      } else if (*v >= 0xDC00 && *v <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
      } else {
        out.append(s.substr(i, 6));
        i += 6;
      }
    } else if (b < 0x80) {
      out.push_back(c);
      ++i;
    } else {
      auto d = unicode::decodeUtf8(s, i);
      if (d.valid) {
        out.append(s.substr(i, d.size));
      } else {
        unicode::appendUtf8(out, unicode::kReplacement);
      }
      i += d.size;
    }
  }
  return out;
}

// Reads one top-level member while the decoder walks the document, without
// building it in memory (event data can be large or deeply nested).
class MemberReader {
 public:
  using json = nlohmann::json;
  explicit MemberReader(std::string_view name) : name_(name) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(json::number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(nullptr); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(nullptr); }
  bool string(json::string_t& s) { return scalar(&s); }
  bool binary(json::binary_t&) { return scalar(nullptr); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (depth_ == 1) wanted_ = (k == name_);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool topIsObject() const { return topIsObject_; }
  const std::string& value() const { return value_; }

 private:
  // A member value of the top-level object: the last occurrence of the
  // member counts, and only a string gives a value.
  void memberValue(const json::string_t* s) {
    if (depth_ == 1 && wanted_) {
      value_ = s ? *s : std::string();
      wanted_ = false;
    }
  }
  bool scalar(const json::string_t* s) {
    memberValue(s);
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) topIsObject_ = object;
    memberValue(nullptr);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string_view name_;
  size_t depth_ = 0;
  bool wanted_ = false;
  bool topIsObject_ = false;
  std::string value_;
};

}  // namespace

std::string jsonStringField(std::string_view data, std::string_view name) {
  // A leading byte-order mark makes the data no JSON text: the daemon never
  // writes one, and a decoder that skipped it would read data that the
  // daemon's own decoders refuse. Such data reads like any other non-JSON.
  if (data.starts_with("\xEF\xBB\xBF")) return {};
  // The decoder takes a NUL byte for the end of the input, so that a
  // document followed by a NUL and anything at all would read as valid. A
  // NUL has no place in JSON text (inside a string it must be escaped):
  // such data is no JSON document.
  if (data.find('\0') != std::string_view::npos) return {};
  const std::string text = repairStrings(data);
  MemberReader reader(name);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !reader.topIsObject()) return {};
  return reader.value();
}

EventPredicate waitForState(std::string want) {
  return [want = std::move(want)](std::string_view type, std::string_view data) {
    return type == "state" && jsonStringField(data, "state") == want;
  };
}

bool isAuthComplete(std::string_view type, std::string_view data) {
  if (type == "state") {
    const std::string state = jsonStringField(data, "state");
    return state == "Running" || state == "Starting";
  }
  if (type == "auth_url") return jsonStringField(data, "auth_url").empty();
  return false;
}

Status watchUntil(const Context& ctx, DaemonServiceClient& client, const EventPredicate& accept) {
  // An ended context never opens the stream.
  if (auto ended = endedStatus(ctx)) return wrapErr("watch events", statusError(*ended));

  auto conn = client.connection(ctx);
  if (!conn) return wrapErr("watch events", conn.error());
  Http2Connection& stream = **conn;
  const auto deadline = ctx.deadline();
  if (auto st = stream.start(methods::WatchEvents.path, "", deadline); !st.ok()) {
    return wrapErr("watch events", statusError(st));
  }
  std::string bytes;
  lite::WatchEventsResponse event;
  bool received = false;
  while (stream.read(&bytes, deadline)) {
    received = true;
    if (!event.ParseFromString(bytes)) {
      stream.cancel();
      return wrapErr("event stream closed", unparsableReply(methods::WatchEvents.path));
    }
    if (accept(event.type(), event.data())) {
      // Release the subscription now rather than reading it any further.
      stream.cancel();
      return {};
    }
  }
  const CallStatus& st = stream.status();

  // The daemon ended the stream for our deadline: the wait ends with it.
  if (!ctx.done() && deadline && endedByOurDeadline(st, deadline)) {
    (void)ctx.sleepUntil(*deadline);
  }
  if (auto ended = ctx.err()) return wrapErr("timed out waiting for the daemon", *ended);
  if (st.ok()) return wrapErr("event stream closed", endOfStream());
  // A connection on which the daemon never spoke HTTP/2: the stream never
  // opened.
  if (!received && !stream.established()) return wrapErr("watch events", statusError(st));
  return wrapErr("event stream closed", statusError(st));
}

}  // namespace orv::rpc
