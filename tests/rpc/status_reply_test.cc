// The status reply's own reader reads what the generated parser reads, on
// the inputs where a reader of the wire format most easily goes wrong (the
// differential fuzz target covers the rest).
#include <gtest/gtest.h>

#include <string>

#include "support/status_reply_check.h"

namespace {

using orv::rpc::decodeStatus;
using namespace std::string_literals;

std::string peerField(const std::string& body) {
  return std::string("\x32") + static_cast<char>(body.size()) + body;
}

TEST(StatusReply, ReadsLikeTheGeneratedParser) {
  const std::string group = "\x0b\x08\x01\x0c";  // field 1, start group, varint, end group
  std::string deep;
  for (int i = 0; i < 120; ++i) deep += "\x0b";
  const std::string cases[] = {
      "",
      peerField("\x0a\x02gw\x18\x01\x22\x0a"
                "100.64.0.2"),
      peerField("\x0a\x01"
                "a\x0a\x01"
                "b"),                                                 // the last text wins
      peerField("\x18\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"),      // a ten-byte varint
      peerField("\x18\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"),  // eleven bytes
      peerField("\x0d\x01\x02\x03\x04"),                              // a known field, wrong type
      peerField("\xf8\x01\x05" + group),                              // unknown fields, a group
      peerField("\x0a\x05"
                "ab"),                                     // a text past the end
      peerField("\x08"),                                   // a tag without a value
      peerField("\x00"s),                                  // tag 0
      peerField("\x0c"),                                   // a lone end group
      "\x30\x01",                                          // peers as a varint
      "\x0a\x03\xff\xfe\xfd" + peerField("\x0a\x01\xff"),  // bytes that are no UTF-8
      "\x3a\x02\x18\x01\x3a\x02\x28\x01",                  // prefs, merged
      "\x32\x00\x32\x00"s,                                 // two empty peers
      "\x8b\x01" + deep,                                   // groups nested too deep
      "\x0b\x0c",                                          // an empty top-level group
      "\x0b\x14",                                          // a group ended by another
      std::string("\x32\x80\x80\x80\x80\x10", 6),          // a fifth length byte too big
      "\xfa\xff\xff\xff\x0f\x00"s,                         // the largest field number
      "\xfa\xff\xff\xff\x1f\x00"s,                         // a tag over 32 bits
      // Addresses (4) and routes (10) interleaved, in two peers one after
      // the other: each peer keeps its own, in order.
      peerField("\x22\x01"
                "a\x52\x01"
                "r\x22\x01"
                "b") +
          peerField("\x52\x01"
                    "s\x22\x01"
                    "c\x52\x01"
                    "t"),
      "\x32\xcb\x01\x0a\xc8\x01" + std::string(200, 'h'),  // lengths of two bytes
  };
  for (const auto& bytes : cases) {
    EXPECT_EQ(status_reply_check::difference(bytes), "") << testing::PrintToString(bytes);
  }
  auto read = decodeStatus(peerField("\x0a\x02gw\x18\x01"));
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->peers.size(), 1u);
  EXPECT_EQ(read->peers[0].host_name(), "gw");
  EXPECT_TRUE(read->peers[0].online());
}

}  // namespace
