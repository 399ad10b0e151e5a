// The YAML and JSON writers, fed documents built once with the tests'
// document model and compared with their oracles.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "encode/document.h"
#include "encode/json.h"
#include "encode/libyaml_emitter.h"
#include "encode/yaml.h"
#include "support/yaml_reader.h"

namespace testing_support {
namespace {

using nlohmann::json;
using orv::encode::readsAsNonString;
using orv::encode::YamlWriter;

// A record with every kind of node, the shape of the status report.
Node sample() {
  // Built with map(), so the keys come out in the order set here. The expected texts of the YAML
  // and JSON layout tests depend on that order.
  Node doc = Node::map();
  doc.set("state", Node::string("Connected"));
  doc.set("empty", Node::string(""));
  // This and the next value are texts that look like a boolean and a number. YAML must quote them,
  // while the real boolean under \"flag\" stays bare.
  doc.set("word", Node::string("true"));
  doc.set("number", Node::string("12"));
  doc.set("ip", Node::string("100.64.0.1"));
  doc.set("name", Node::string("開発 <b>&amp;</b>"));
  doc.set("flag", Node::boolean(false));
  Node section = Node::map();
  Node advertising = Node::sortedMap();
  advertising.set("10.1.0.0/24", Node::string("pending"));
  advertising.set("10.0.0.0/24", Node::string("approved"));
  // set takes its node by value, so moving hands over the whole subtree instead of copying it. A
  // child has to be complete before this point.
  section.set("advertising", std::move(advertising));
  section.set("accept_routes", Node::boolean(true));
  section.set("available", Node::stringList({"10.2.0.0/16 via gw"}));
  doc.set("subnet_router", std::move(section));
  // The leading spaces of the first line force quotes in YAML. The runs of spaces inside the
  // second do not.
  doc.set("peers", Node::stringList({"             printer  ops", "100.64.0.7   db       ops"}));
  return doc;
}

// List items stand at the same indent as their key, while nested map keys go two spaces deeper.
// The text ends with a newline, unlike the JSON form.
TEST(Yaml, BlockLayout) {
  auto yaml = toYaml(sample());
  EXPECT_EQ(yaml,
            "state: Connected\n"
            "empty: ''\n"
            "word: 'true'\n"
            "number: '12'\n"
            "ip: 100.64.0.1\n"
            "name: 開発 <b>&amp;</b>\n"
            "flag: false\n"
            "subnet_router:\n"
            "  advertising:\n"
            "    10.0.0.0/24: approved\n"
            "    10.1.0.0/24: pending\n"
            "  accept_routes: true\n"
            "  available:\n"
            "  - 10.2.0.0/16 via gw\n"
            "peers:\n"
            "- '             printer  ops'\n"
            "- 100.64.0.7   db       ops\n");
}

TEST(Json, IndentedWithHtmlEscapes) {
  auto text = toJson(sample());
  EXPECT_EQ(text,
            "{\n"
            "  \"state\": \"Connected\",\n"
            "  \"empty\": \"\",\n"
            "  \"word\": \"true\",\n"
            "  \"number\": \"12\",\n"
            "  \"ip\": \"100.64.0.1\",\n"
            "  \"name\": \"開発 \\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\",\n"
            "  \"flag\": false,\n"
            "  \"subnet_router\": {\n"
            "    \"advertising\": {\n"
            "      \"10.0.0.0/24\": \"approved\",\n"
            "      \"10.1.0.0/24\": \"pending\"\n"
            "    },\n"
            "    \"accept_routes\": true,\n"
            "    \"available\": [\n"
            "      \"10.2.0.0/16 via gw\"\n"
            "    ]\n"
            "  },\n"
            "  \"peers\": [\n"
            "    \"             printer  ops\",\n"
            "    \"100.64.0.7   db       ops\"\n"
            "  ]\n"
            "}");
}

TEST(Json, EscapesLineSeparatorsAndControls) {
  Node doc = Node::map();
  // The literal is split because a hex escape takes in every hex digit after it: written in one
  // piece, \"\\xA8b\" would be read as a single escape.
  doc.set("k", Node::string("a\xE2\x80\xA8"
                            "b\xE2\x80\xA9"
                            "c\x01\x1F\b\f\n\r\t\x7F\"\\/\xE2\x80\xA7"));
  auto text = toJson(doc);
  EXPECT_EQ(text,
            "{\n  \"k\": "
            "\"a\\u2028b\\u2029c\\u0001\\u001f\\b\\f\\n\\r\\t\x7F\\\"\\\\/\xE2\x80\xA7\"\n}");
  // Parsing back shows that the escapes change only the spelling, not the value.
  EXPECT_EQ(json::parse(text)["k"],
            "a\xE2\x80\xA8"
            "b\xE2\x80\xA9"
            "c\x01\x1F\b\f\n\r\t\x7F\"\\/\xE2\x80\xA7");
  EXPECT_EQ(text, nlohmannJson(doc));
}

// What a terminal would obey or lay out in another order is escaped; its
// neighbours, which share the first bytes, are not.
TEST(Json, EscapesTerminalControlsOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\xC2\x80", "\\u0080"},  // first C1 control
      {"a\xC2\x9B"
       "1m",
       "a\\u009b1m"},  // CSI
      {"\xC2\x9D"
       "8;;x\xC2\x9C",
       "\\u009d8;;x\\u009c"},                               // OSC ... ST
      {"\xC2\x9F", "\\u009f"},                              // last C1 control
      {"\xC2\x7F", "\xC2\x7F"},                             // no continuation byte
      {"\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},             // NBSP, inverted question mark
      {"x/\xE2\x80\xAEmoc.elgoog", "x/\\u202emoc.elgoog"},  // right-to-left override
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xE2\x81\xA6h\xE2\x81\xA9\xE2\x81\xA7\xE2\x81\xA8", "\\u2066h\\u2069\\u2067\\u2068"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},
      // Neighbours: zero-width joiner, U+2027, narrow NBSP, U+2065, U+206A,
      // Arabic semicolon, U+061D, an Arabic letter.
      {"\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D\xD8\xA8",
       "\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D\xD8\xA8"},
      // A lead byte cut off at the end of the text.
      {"z\xC2", "z\xC2"},
      {"z\xE2\x80", "z\xE2\x80"},
  };
  for (const auto& c : cases) {
    std::string out;
    orv::encode::JsonWriter::appendString(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"") << c.in;
  }
  // Long runs take the block scan: the same escapes at every offset.
  for (size_t pad = 0; pad < 40; ++pad) {
    const std::string value = std::string(pad, 'p') + "\xC2\x9B" + std::string(pad, 'q') +
                              "\xE2\x80\xAE" + std::string(pad, 'r');
    Node doc = Node::map();
    doc.set("k", Node::string(value));
    auto text = toJson(doc);
    EXPECT_EQ(text, "{\n  \"k\": \"" + std::string(pad, 'p') + "\\u009b" + std::string(pad, 'q') +
                        "\\u202e" + std::string(pad, 'r') + "\"\n}");
    EXPECT_EQ(json::parse(text)["k"], value);
    EXPECT_EQ(text, nlohmannJson(doc));
  }
}

// The bidirectional controls, which a terminal would obey by showing the
// line in another order, are escaped in double quotes; their neighbours,
// which share the first bytes, stand as they are. Both read back as sent.
TEST(Yaml, EscapesBidirectionalControlsOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"x/\xE2\x80\xAEmoc.elgoog", "\"x/\\u202Emoc.elgoog\""},
      {"\xE2\x81\xA6h\xE2\x81\xA9", "\"\\u2066h\\u2069\""},
      {"a\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\"a\\u200E\\u200F\\u061C\""},
      // Neighbours: zero-width joiner, U+2027, U+2065, U+206A, Arabic
      // semicolon, U+061D, an Arabic letter.
      {"\xE2\x80\x8D\xE2\x80\xA7\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D\xD8\xA8",
       "\xE2\x80\x8D\xE2\x80\xA7\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D\xD8\xA8"},
  };
  for (const auto& c : cases) {
    // Long runs take the block scan: the same at every offset.
    for (size_t pad : {0, 17, 40}) {
      const std::string value = std::string(pad, 'p') + c.in;
      Node doc = Node::map();
      doc.set("k", Node::string(value));
      const std::string want = c.out.starts_with('"')
                                   ? "k: \"" + std::string(pad, 'p') + c.out.substr(1) + "\n"
                                   : "k: " + std::string(pad, 'p') + c.out + "\n";
      const auto yaml = toYaml(doc);
      EXPECT_EQ(yaml, want) << c.in;
      if (testing_support::pythonYamlMissing()) continue;
      std::string error;
      auto readBack = testing_support::yamlAsJson(yaml, &error);
      ASSERT_TRUE(readBack.has_value()) << error << "\n" << yaml;
      EXPECT_EQ(json::parse(*readBack)["k"], value) << yaml;
    }
  }
}

TEST(Yaml, QuotesTextsThatWouldReadAsAnotherType) {
  // Each text would be taken for a null, boolean, number, date or special key by some YAML reader
  // if left unquoted. For example, 1:30 is the base-60 number 90 in YAML 1.1.
  const char* typed[] = {
      "", "~", "null", "Null", "NULL", "true", "True", "FALSE", "yes", "No", "on", "OFF", "y", "N",
      "0", "12", "-12", "+12", "1_000", "1,000", "0x1F", "0o17", "0b101", "017", "1.5", "-1.5",
      ".5", "1.", "1e3", "1.5E-3", ".inf", "-.Inf", ".NaN", "1:30", "1:30:15.5", "2024-01-02",
      "2024-1-2", "2024-01-02T10:00:00Z", "2024-01-02 10:00:00", "<<", "=",
      // Matched as numbers by PyYAML or ruamel.yaml, whose
      // conversion then fails on the whole document.
      "0x_", "0b__", "-0b_", "+0x__", "0o_", "-_", "+__", "-_1", "._", "+._", "._5",
      // YAML 1.2 forms.
      "0o7", "08", "1e3", "1_e1", "+.5", ".5e3"};
  for (const char* t : typed) EXPECT_TRUE(readsAsNonString(t)) << t;
  // These come close to a typed form without being one: \"0x\" has no digits, \"0b2\" has a digit
  // outside its base, \"2024-01\" has no day. Treating them as typed would add needless quotes and
  // change the layout.
  const char* plain[] = {"100.64.0.7", "1.2.3",   "fd7a::1",    "10.0.0.0/24",
                         "Connected",  "yesno",   "online",     "offline (last seen 3h ago)",
                         "0x",         "1e",      "-",          ".",
                         "1.2e",       "2024-01", "12 monkeys", "0xZZ",
                         "nope",       "tree",    "_",          "_1",
                         "0b",         "-0x",     "0b2",        ".e1",
                         "1e_",        "0:0x"};
  for (const char* t : plain) EXPECT_FALSE(readsAsNonString(t)) << t;
}

// Texts that stress quoting; each must read back as the same string.
std::vector<std::string> trickyTexts() {
  // Used both as values and as keys, so a text added here is tested in both positions. The entry
  // of 300 + 1 + 300 bytes has one space where a writer with a line limit would fold it.
  return {"", "~", "null", "true", "False", "yes", "no", "on", "off", "y", "n", "12", "-7", "0x1F",
          "0o17", "017", "1_000", "1.5", ".inf", ".nan", "1e3", "1:30", "2024-01-02",
          "2024-01-02T10:00:00Z", "<<", "=", "100.64.0.7", "fd7a::1%eth0", "- item", "-item",
          "? key", ": value", "a: b", "a #b", "#comment", "&anchor", "*alias", "!tag", "|", ">",
          "'single'", "\"double\"", "%directive", "@at", "`tick", "{a: 1}", "[1, 2]", " leading",
          "trailing ", "multi\nline", "tab\there", "cr\rhere", "nul\x01x", "開発", "é",
          "\xE2\x80\xA8", "\xC2\x85",
          "\xEF\xBB\xBF"
          "bom",
          "---", "...", std::string(300, 'x') + " " + std::string(300, 'y'), "a,b", "[", "}",
          "x: ", "x:",
          // Characters whose lead byte may also begin a break, an escape or
          // a byte order mark, beside what quotes a text, inside and past a
          // block of sixteen bytes.
          "nb\xC2\xA0sp",
          "\xEC\x9A\xB4\xEC\x98\x81\xED\x8C\x80",              // 운영팀
          "\xEF\xBC\xA6\xEF\xBC\xB5\xEF\xBC\xAC\xEF\xBC\xAC",  // ＦＵＬＬ
          "em\xE2\x80\x94"
          "dash",
          " \xED\x8C\x80", "\xED\x8C\x80 ", "\xEF\xBC\xA6: x", "x #\xEF\xBC\xA6",
          "0123456789abcdef\xED\x8C\x80 # x", "0123456789abcde\xEF\xBC\xA6\xEF\xBB\xBF",
          "\xED\x8C\x80\xEF\xBF\xBF", "\xED\x8C\x80\xE2\x80\xA8x", "\xED\x9F\xBF\xEE\x80\x80"};
}

TEST(Yaml, ReadsBackAsTheSameTextsAsJson) {
  auto texts = trickyTexts();
  Node doc = Node::map();
  Node list = Node::stringList(texts);
  doc.set("list", std::move(list));
  Node keys = Node::map();
  for (size_t i = 0; i < texts.size(); ++i) keys.set(texts[i], Node::string(std::to_string(i)));
  doc.set("keys", std::move(keys));
  auto yaml = toYaml(doc);
  ORV_SKIP_IF_MISSING(testing_support::pythonYamlMissing());
  std::string error;
  auto readBack = testing_support::yamlAsJson(yaml, &error);
  ASSERT_TRUE(readBack.has_value()) << error << "\n" << yaml;
  auto fromJson = toJson(doc);
  EXPECT_EQ(json::parse(*readBack), json::parse(fromJson)) << yaml;
  EXPECT_EQ(json::parse(*readBack)["list"], json(texts));
}

// Documents that exercise every layout rule: quoting styles, keys too long
// or too broken for one line, lists in lists, maps in lists, empty
// collections, documents that are not maps. The writer must give libyaml's
// bytes, as configured before the tool had its own writer, and the readers
// must read them back as the JSON form's values.
std::vector<std::pair<std::string, Node>> layoutDocuments() {
  std::vector<std::pair<std::string, Node>> docs;
  docs.emplace_back("sample", sample());

  Node tricky = Node::map();
  tricky.set("list", Node::stringList(trickyTexts()));
  Node keys = Node::map();
  for (const auto& text : trickyTexts()) keys.set(text, Node::string(text));
  tricky.set("keys", std::move(keys));
  docs.emplace_back("tricky texts as values and keys", std::move(tricky));

  // Texts asked to stand at least in single or double quotes (lines that
  // must line up with a neighbour that needs quotes): quoted more where they
  // need it, each still read back as itself.
  for (auto least : {YamlWriter::Style::Single, YamlWriter::Style::Double}) {
    Node quoted = Node::list();
    for (const auto& text : trickyTexts()) quoted.push(Node::quoted(text, least));
    docs.emplace_back(least == YamlWriter::Style::Single ? "texts quoted at least in single quotes"
                                                         : "texts quoted in double quotes",
                      Node::map().set("list", std::move(quoted)));
  }

  Node breaks = Node::sortedMap();
  for (const std::string& text : std::vector<std::string>{
           "a\n", "a\n\nb", "\na", "a\xE2\x80\xA8",
           "\xE2\x80\xA9"
           "a",
           "a\n b", "a \nb", "it's\nhere", "a\r\nb", "\xC2\x85", "tab\t", "\xEF\xBB\xBF",
           "\xEF\xBF\xBE", "\xF0\x9F\x98\x80", "\x7F", std::string("nul\0", 4), "x/\xE2\x80\xAEmoc",
           "\xD8\x9C", "it's \xE2\x81\xA6h\xE2\x81\xA9\n"}) {
    breaks.set(text, Node::string(text));
  }
  breaks.set(std::string(128, 'k'), Node::string("simple key"));
  breaks.set(std::string(129, 'k'), Node::string("explicit key"));
  breaks.set(std::string(129, 'l'), Node::stringList({"a", "b"}));
  Node inner = Node::map();
  inner.set("x", Node::string("y"));
  breaks.set(std::string(129, 'm'), std::move(inner));
  docs.emplace_back("line breaks, escapes, long keys", std::move(breaks));

  Node nested = Node::map();
  Node lists = Node::list();
  lists.push(Node::stringList({"a", "b"}));
  lists.push(Node::list());
  lists.push(Node::map());
  Node item = Node::map();
  item.set("k", Node::string("v"));
  item.set("l", Node::stringList({"1", "two"}));
  item.set("m", Node::map().set("deep", Node::boolean(true)));
  lists.push(std::move(item));
  lists.push(Node::boolean(false));
  nested.set("lists", std::move(lists));
  nested.set("empty list", Node::list());
  nested.set("", Node::string(""));
  docs.emplace_back("nesting", std::move(nested));

  docs.emplace_back("root list", Node::stringList({"a", "", "- b"}));
  docs.emplace_back("root text", Node::string("just text"));
  docs.emplace_back("root quoted text", Node::string("12"));
  docs.emplace_back("root empty map", Node::map());
  return docs;
}

TEST(Yaml, SameBytesAsLibyaml) {
  for (const auto& [name, doc] : layoutDocuments()) {
    auto ours = toYaml(doc);
    auto theirs = testing_support::libyamlEmit(doc);
    ASSERT_TRUE(theirs.has_value()) << name << ": " << theirs.error().message();
    EXPECT_EQ(ours, *theirs) << name;
    EXPECT_EQ(toJson(doc), nlohmannJson(doc)) << name;
    if (testing_support::pythonYamlMissing()) continue;
    std::string error;
    auto readBack = testing_support::yamlAsJson(ours, &error);
    ASSERT_TRUE(readBack.has_value()) << name << ": " << error << "\n" << ours;
    EXPECT_EQ(json::parse(*readBack), json::parse(toJson(doc))) << name << "\n" << ours;
  }
  ORV_SKIP_IF_MISSING(testing_support::pythonYamlMissing());
}

TEST(Encoders, EmptyContainersAndRepeatedKeys) {
  Node doc = Node::map();
  doc.set("a", Node::string("first"));
  doc.set("list", Node::list());
  doc.set("map", Node::sortedMap());
  // The scan in set finds the existing entry and replaces its value, so \"a\" stays ahead of
  // \"list\" and \"map\" and appears once.
  doc.set("a", Node::string("second"));  // keeps its place
  auto yaml = toYaml(doc);
  // Block style has no way to write a collection without entries, so empty ones appear as [] and
  // {}.
  EXPECT_EQ(yaml, "a: second\nlist: []\nmap: {}\n");
  auto text = toJson(doc);
  EXPECT_EQ(text, "{\n  \"a\": \"second\",\n  \"list\": [],\n  \"map\": {}\n}");
}

}  // namespace
}  // namespace testing_support
