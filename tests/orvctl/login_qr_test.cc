// `orvctl login --qr` through the built binary, read back as a phone would:
// what reached a pseudo-terminal or a pipe is turned into a picture and
// decoded by zbarimg.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "signin/device_auth.h"
#include "support/qr_reader.h"
#include "support/run.h"
#include "support/sign_in_test.h"
#include "support/test_controller.h"
#include "term/qr.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TestController;
using Reply = TestController::Reply;

constexpr const char* kScanLine = "Scan the code to open the address with the code filled in.\n";
constexpr const char* kDetailsEnd = "    OS:       Linux\n\n";
constexpr const char* kRestOfPrompt =
    "The approval screen will show the hostname / OS above. Verify\n"
    "they match before approving.\n"
    "\n";

// The prompt as login prints it without --qr, the URL line as the text
// shows it.
std::string promptText(const std::string& shownURL, const std::string& host) {
  return "\n"
         "To sign in, use a web browser to open the following URL\n"
         "and enter the code shown below.\n"
         "\n"
         "    URL:      " +
         shownURL +
         "\n"
         "    Code:     ABCD-EFGH\n"
         "    Hostname: " +
         host + "\n" + kDetailsEnd + kRestOfPrompt;
}

// What comes after the prompt on a pipe when the sign-in succeeds.
constexpr const char* kAfterPrompt =
    "Waiting for approval in the browser...\n"
    "Registering with the controller...\n"
    "Authenticated.\n";

// Where the output goes: a pipe, or a terminal of a width and type.
struct Screen {
  const char* name;
  std::optional<unsigned short> columns;
  const char* term;
  bool colour;
};
void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

const Screen kPipe{"pipe", std::nullopt, "xterm-256color", false};
const Screen kTerminal{"terminal", 80, "xterm-256color", true};
const Screen kDumbTerminal{"dumb terminal", 80, "dumb", false};

class LoginQrE2e : public testing_support::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (IsSkipped()) return;
    ctl.script(testing_support::kTokenPath, {Reply{200, kTokenReply}});
    daemon.events = testing_support::EventScript{{{"state", R"({"state":"Running"})"}}};
  }

  static std::string codeReply(const std::string& uri, const std::optional<std::string>& complete) {
    nlohmann::ordered_json reply = {
        {"device_code", kDeviceCode}, {"user_code", "ABCD-EFGH"}, {"verification_uri", uri}};
    if (complete) reply["verification_uri_complete"] = *complete;
    reply["interval"] = 1;
    return reply.dump();
  }

  RunResult login(const std::string& uri, const std::optional<std::string>& complete,
                  const Screen& screen, std::vector<std::string> extra = {"--qr"}) {
    ctl.script(testing_support::kCodePath, {Reply{200, codeReply(uri, complete)}});
    RunOptions o;
    o.timeout = 30s;
    o.terminalColumns = screen.columns;
    o.env["TERM"] = screen.term;
    testing_support::setLoginEnvironment(o);
    std::vector<std::string> args = {"--socket", daemon.socketPath(), "login", "--login-endpoint",
                                     ctl.hostPort()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = testing_support::orvctl(args, o);
    expectNoSecret(r);
    return r;
  }

  // The lines login --qr put between the detail lines and the rest of the
  // prompt, with the empty line that ends them; the rest of the output must
  // be the prompt without --qr.
  std::string insertedLines(const RunResult& r, const std::string& shownURL) {
    const std::string before = promptText(shownURL, host)
                                   .substr(0, promptText(shownURL, host).find(kDetailsEnd) +
                                                  std::string(kDetailsEnd).size());
    const size_t rest = r.out.find(kRestOfPrompt, before.size());
    EXPECT_TRUE(r.out.starts_with(before)) << r.out;
    if (!r.out.starts_with(before) || rest == std::string::npos) return "";
    return r.out.substr(before.size(), rest - before.size());
  }

  std::string host = orv::signin::localClientInfo().Hostname;
  TestController ctl;
};

// ≈300 bytes: a code of version 13, 77 columns with its quiet zone.
const std::string kLongURL = "https://ctl.example/device?session=" + std::string(265, 'f');

struct Address {
  const char* name;
  std::string uri;
  std::optional<std::string> complete;
  std::string shown;    // the URL line of the prompt
  std::string decoded;  // what the phone reads
  bool completeUsed;
};

void PrintTo(const Address& a, std::ostream* os) { *os << a.name; }

const Address kAddresses[] = {
    {"short", "https://ctl.example/device", std::nullopt, "https://ctl.example/device",
     "https://ctl.example/device", false},
    {"long", kLongURL, std::nullopt, kLongURL, kLongURL, false},
    {"complete", "https://ctl.example/device", "https://CTL.example/device?user_code=ABCD-EFGH",
     "https://ctl.example/device", "https://CTL.example/device?user_code=ABCD-EFGH", true},
    {"complete over http", "https://ctl.example/device",
     "http://ctl.example/device?user_code=ABCD-EFGH", "https://ctl.example/device",
     "https://ctl.example/device", false},
    {"complete on another host", "https://ctl.example/device",
     "https://ctl.example.evil.example/device?user_code=ABCD-EFGH", "https://ctl.example/device",
     "https://ctl.example/device", false},
    // The code holds what the text shows: the escape is cleaned in both.
    {"control characters", "https://ctl.example/\x1b[8mdevice", std::nullopt,
     "https://ctl.example/?[8mdevice", "https://ctl.example/?[8mdevice", false},
    // A right-to-left override would make the text read as another address.
    {"bidirectional control", "https://evil.example/\u202emoc.elgoog", std::nullopt,
     "https://evil.example/?moc.elgoog", "https://evil.example/?moc.elgoog", false},
};

class LoginQrReadBackE2e : public LoginQrE2e,
                           public testing::WithParamInterface<std::tuple<Address, Screen>> {};

TEST_P(LoginQrReadBackE2e, DecodesToTheAddress) {
  if (!testing_support::haveZbarimg()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  const auto& [address, screen] = GetParam();
  auto r = login(address.uri, address.complete, screen);
  ASSERT_EQ(r.exitCode, 0) << r.err << "\n" << r.out;
  EXPECT_EQ(r.err, "");
  if (!screen.columns) {
    // On a pipe everything else is as without --qr.
    const std::string block = insertedLines(r, address.shown);
    std::string without = r.out;
    without.erase(promptText(address.shown, host).find(kRestOfPrompt), block.size());
    EXPECT_EQ(without, promptText(address.shown, host) + kAfterPrompt);
  }

  std::string block = insertedLines(r, address.shown);
  ASSERT_TRUE(block.ends_with("\n\n")) << block;
  block.pop_back();
  if (address.completeUsed) {
    ASSERT_TRUE(block.ends_with(kScanLine)) << block;
    block.resize(block.size() - std::string(kScanLine).size());
  }
  EXPECT_EQ(block.find("Scan"), std::string::npos) << block;
  auto read = testing_support::readDrawnQr(block);
  ASSERT_TRUE(read) << read.error().message() << "\n" << block;
  EXPECT_EQ(read->text, address.decoded);
  EXPECT_EQ(read->colour, screen.colour);
  EXPECT_LE(read->columns, 80u);
}

INSTANTIATE_TEST_SUITE_P(, LoginQrReadBackE2e,
                         testing::Combine(testing::ValuesIn(kAddresses),
                                          testing::Values(kPipe, kTerminal)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param).name) + "_on_" +
                                              std::get<1>(info.param).name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(LoginQrE2e, DumbTerminalGetsThePlainCode) {
  if (!testing_support::haveZbarimg()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  auto r = login("https://ctl.example/device", std::nullopt, kDumbTerminal);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string block = insertedLines(r, "https://ctl.example/device");
  EXPECT_EQ(block.find('\033'), std::string::npos);
  block.pop_back();
  auto read = testing_support::readDrawnQr(block);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->text, "https://ctl.example/device");
  EXPECT_FALSE(read->colour);
}

// One line instead of a code that would wrap; the sign-in goes on.
TEST_F(LoginQrE2e, NarrowTerminalGetsOneLine) {
  const std::string uri = "https://ctl.example/device";
  auto code = orv::term::encodeQr(uri);
  ASSERT_TRUE(code);
  const size_t needed = orv::term::qrDrawnSize(*code);
  const Screen narrow{"narrow", static_cast<unsigned short>(needed - 1), "xterm-256color", true};
  auto r = login(uri, "https://ctl.example/device?user_code=ABCD-EFGH", narrow);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The complete address does not fit either: it is longer.
  auto complete = orv::term::encodeQr("https://ctl.example/device?user_code=ABCD-EFGH");
  ASSERT_TRUE(complete);
  EXPECT_EQ(insertedLines(r, uri),
            fmt::format("The terminal is too narrow for the QR code: it needs {} columns, this "
                        "one has {}.\n\n",
                        orv::term::qrDrawnSize(*complete), needed - 1));
  EXPECT_TRUE(r.out.ends_with("Authenticated.\n")) << r.out;
}

// An address no QR code holds: one line, and the text prompt does the rest.
TEST_F(LoginQrE2e, AddressTooLongForACode) {
  const std::string uri = "https://ctl.example/device?session=" + std::string(2400, 'f');
  auto r = login(uri, std::nullopt, kPipe);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(insertedLines(r, uri),
            fmt::format("The QR code cannot be drawn: {} bytes are more than a QR code holds.\n\n",
                        uri.size()));
  EXPECT_TRUE(r.out.ends_with(kAfterPrompt)) << r.out;
}

// A code is for a person: with JSON output the command line is wrong, and
// neither the daemon nor the controller hears of it.
TEST_F(LoginQrE2e, RefusedWithJSON) {
  for (const auto& extra : std::vector<std::vector<std::string>>{
           {"--qr", "-f", "json"}, {"--format", "json", "--qr"}, {"--qr", "--format=json"}}) {
    SCOPED_TRACE(extra.back());
    auto r = login("https://ctl.example/device", std::nullopt, kPipe, extra);
    EXPECT_TRUE(testing_support::failedWithOneCleanLine(r));
    EXPECT_EQ(r.err, "Error: --qr cannot be used with --format json\n");
  }
  EXPECT_TRUE(ctl.requests().empty());
  EXPECT_TRUE(daemon.calls().empty());
}

// Without --qr nothing changes, also when the controller sends the complete
// address.
TEST_F(LoginQrE2e, WithoutTheFlagTheOutputIsTodays) {
  auto r = login("https://ctl.example/device", "https://ctl.example/device?user_code=ABCD-EFGH",
                 kPipe, {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, promptText("https://ctl.example/device", host) + kAfterPrompt);
}

// The library is loaded by the run that draws a code, and by no other.
TEST_F(LoginQrE2e, OnlyTheCodeLoadsTheLibrary) {
  auto linked = testing_support::run("/usr/bin/readelf", {"-d", ORVCTL_BIN});
  ASSERT_EQ(linked.exitCode, 0) << linked.err;
  EXPECT_EQ(linked.out.find("qrencode"), std::string::npos) << linked.out;

  // The dynamic loader names every library it opens.
  RunOptions o;
  o.env["LD_DEBUG"] = "files";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--socket", daemon.socketPath(), "status"}}) {
    auto r = testing_support::orvctl(args, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("libqrencode"), std::string::npos) << args.back();
  }

  ctl.script(testing_support::kCodePath,
             {Reply{200, codeReply("https://ctl.example/device", std::nullopt)}});
  testing_support::setLoginEnvironment(o);
  auto r = testing_support::orvctl(
      {"--socket", daemon.socketPath(), "login", "--qr", "--login-endpoint", ctl.hostPort()}, o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("libqrencode.so.4"), std::string::npos);
}

}  // namespace
