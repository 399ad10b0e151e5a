// DNS mode values: parsing, descriptions, the --dns-mode help text and the
// word wrap behind it.
#include "dnsmode/dnsmode.h"

#include <gtest/gtest.h>

namespace {

TEST(DnsMode, ParseAcceptsExactlyTheFourModes) {
  // The names come from All(), so the comparison fixes its order as well as its contents, and each
  // name then has to survive Parse and str() unchanged.
  std::vector<std::string> names;
  for (const auto& m : orv::dnsmode::All()) names.push_back(m.str());
  EXPECT_EQ(names, (std::vector<std::string>{"auto", "systemd-resolved", "direct", "none"}));
  for (const auto& name : names) {
    auto m = orv::dnsmode::Parse(name);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(m) << name;
    EXPECT_EQ(m->str(), name);
  }

  struct Case {
    std::string in;
    std::string err;
  };
  const std::string valid = " (valid values: auto, systemd-resolved, direct, none)";
  // Near misses: matching is case-sensitive and trims nothing. The message quotes the rejected
  // text with escapes, so a newline shows as a backslash and an n, and an inner quote gets a
  // backslash.
  const Case bad[] = {
      {"Auto", "invalid DNS mode \"Auto\"" + valid},
      {" auto", "invalid DNS mode \" auto\"" + valid},
      {"auto\n", "invalid DNS mode \"auto\\n\"" + valid},
      {"", "invalid DNS mode \"\"" + valid},
      {"say \"hi\"", "invalid DNS mode \"say \\\"hi\\\"\"" + valid},
  };
  for (const auto& c : bad) {
    auto m = orv::dnsmode::Parse(c.in);
    ASSERT_FALSE(m) << c.in;
    EXPECT_EQ(m.error().message(), c.err);
  }
}

// Compared as one string, so spacing counts. The longest name has 16 characters; with two spaces
// on either side, descriptions and their continuation lines start after 20 columns. No newline
// follows the last line.
TEST(DnsMode, FlagHelpIsTheDocumentedBlock) {
  const std::string want =
      "how to apply DNS settings to the OS. Changing the mode briefly restarts the VPN "
      "connection.\n"
      "  auto              use systemd-resolved if available, otherwise fall back to\n"
      "                    rewriting /etc/resolv.conf (default)\n"
      "  systemd-resolved  always use systemd-resolved via D-Bus (per-link settings\n"
      "                    only; never touches /etc/resolv.conf). If systemd-resolved\n"
      "                    is not available, DNS is left unconfigured\n"
      "  direct            always rewrite /etc/resolv.conf directly. The original file\n"
      "                    is backed up and restored on disconnect. Refused if another\n"
      "                    tool (resolvconf, WSL, ...) manages the file\n"
      "  none              never touch OS DNS settings. To resolve names, point your\n"
      "                    resolver at 100.100.100.100 (the smart DNS server) manually";
  EXPECT_EQ(orv::dnsmode::FlagHelp(), want);
}

// Runs of spaces, tabs and newlines act as one separator, and blank text gives no lines at all
// rather than one empty line.
TEST(DnsMode, Wrap) {
  using Lines = std::vector<std::string>;
  // With 59 bytes, adding a space and \"b\" makes 61, which fits a width of 61 but not 60. Adding
  // \"bc\" makes 62 and breaks at 61.
  const std::string w59(59, 'a');
  struct Case {
    std::string text;
    size_t width;
    Lines want;
  };
  const Case cases[] = {
      {"", 60, {}},
      {" \t\n ", 60, {}},
      {"  one   two\tthree\n", 60, {"one two three"}},
      // A line of exactly the width stays whole; one byte more breaks.
      {w59 + " b", 61, {w59 + " b"}},
      {w59 + " b", 60, {w59, "b"}},
      {w59 + " bc", 61, {w59, "bc"}},
      // A word longer than the width stands alone.
      {"x " + std::string(70, 'y') + " z", 60, {"x", std::string(70, 'y'), "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(orv::dnsmode::wrap(c.text, c.width), c.want) << c.text;
}

}  // namespace
