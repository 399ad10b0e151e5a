// gRPC's message framing read from pieces of a stream.
#include "rpc/message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using orv::rpc::MessageReader;

// Puts a five-byte prefix before the body: a zero flag byte, then the length in four bytes, most
// significant first. "abc" becomes 00 00 00 00 03 and its three bytes.
std::string framed(const std::string& body) {
  std::string out(1, '\0');
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
  }
  return out + body;
}

// Feeds `stream` in pieces of `piece` bytes, as often as the reader takes
// them, releasing each message; what it read and where it stopped.
struct Reading {
  std::vector<std::string> messages;
  bool midMessage = false;
  std::string fault;  // "" when none
  size_t left = 0;    // bytes never taken
};

Reading readAll(const std::string& stream, size_t piece, uint32_t max = 100) {
  MessageReader r(max);
  Reading out;
  size_t at = 0;
  while (at < stream.size() && !r.fault()) {
    const size_t n = std::min(piece, stream.size() - at);
    // The reader may take less than it is offered; advancing by what it took offers the rest again
    // in the next round.
    const size_t taken = r.take(std::string_view(stream).substr(at, n));
    at += taken;
    // Releasing at once matters, because a reader that holds a finished message takes nothing
    // more.
    if (r.ready()) out.messages.push_back(r.release());
    // Without progress or a message the next round would offer the same bytes again, forever.
    if (taken == 0 && !r.ready()) break;
  }
  out.midMessage = r.midMessage();
  if (r.fault()) out.fault = std::to_string(r.fault()->code) + " " + r.fault()->message;
  out.left = stream.size() - at;
  return out;
}

// A fault is raised from the prefix alone. The message of 101 bytes makes a stream of 106, of
// which 5 are taken and 101 left, so no body byte is read before the length is refused.
TEST(MessageReader, Table) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> messages;
    bool midMessage;
    std::string fault;
    size_t left;
  } cases[] = {
      {"nothing", "", {}, false, "", 0},
      {"one message", framed("abc"), {"abc"}, false, "", 0},
      {"empty message", framed(""), {""}, false, "", 0},
      {"two messages", framed("ab") + framed("") + framed("c"), {"ab", "", "c"}, false, "", 0},
      {"part of a prefix", "\x00\x00\x00"s, {}, true, "", 0},
      {"prefix only", "\x00\x00\x00\x00\x02"s, {}, true, "", 0},
      {"message cut short", framed("abc").substr(0, 7), {}, true, "", 0},
      {"a message and part of the next", framed("ab") + "\x00"s, {"ab"}, true, "", 0},
      {"the largest allowed", framed(std::string(100, 'x')), {std::string(100, 'x')}, false, "", 0},
      {"one byte over the bound",
       framed(std::string(101, 'x')),
       {},
       false,
       "8 received message larger than max (101 vs. 100)",
       101},
      {"compressed",
       "\x01\x00\x00\x00\x01z"s,
       {},
       false,
       "13 the daemon sent a compressed message, which was not asked for",
       1},
      {"unknown flags after a message",
       framed("a") + "\x80\x00\x00\x00\x00"s,
       {"a"},
       false,
       "13 the daemon sent a message with unknown flags",
       0},
      {"4 GiB announced",
       "\x00\xff\xff\xff\xff"s + "abc",
       {},
       false,
       "8 received message larger than max (4294967295 vs. 100)",
       3},
  };
  for (const auto& c : cases) {
    // The results must not depend on how the stream is cut. Single bytes split every prefix, 7 is
    // exactly the length of framed("ab"), and 4096 offers each of these streams whole.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      auto got = readAll(c.stream, piece);
      EXPECT_EQ(got.messages, c.messages);
      EXPECT_EQ(got.midMessage, c.midMessage);
      EXPECT_EQ(got.fault, c.fault);
      EXPECT_EQ(got.left, c.left);
    }
  }
}

TEST(MessageReader, StopsAtTheEndOfAMessageUntilReleased) {
  MessageReader r(100);
  const std::string two = framed("ab") + framed("cd");
  // Of the 14 bytes offered only 7 are taken: 5 of prefix and 2 of body.
  EXPECT_EQ(r.take(two), 7u);
  EXPECT_TRUE(r.ready());
  // Zero here means "release first", not a fault; the same bytes are taken in full once the
  // message is released.
  EXPECT_EQ(r.take(std::string_view(two).substr(7)), 0u);
  EXPECT_EQ(r.release(), "ab");
  EXPECT_EQ(r.take(std::string_view(two).substr(7)), 7u);
  EXPECT_EQ(r.release(), "cd");
}

}  // namespace
