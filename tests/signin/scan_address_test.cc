// Which address a phone is sent to: verification_uri_complete only where it
// leads to the same place as verification_uri, read the way a browser would.
#include <gtest/gtest.h>

#include <string>

#include "signin/device_auth.h"

namespace {

using orv::signin::completeURIAccepted;

TEST(ScanAddress, CompleteURIOnlyOnTheSameHTTPSHostAndPort) {
  struct Case {
    const char* complete;
    const char* base;
    bool accepted;
  };
  const Case cases[] = {
      {"https://ctl.example/device?user_code=AB-CD", "https://ctl.example/device", true},
      {"https://ctl.example", "https://ctl.example/device", true},
      {"https://ctl.example#code=AB", "https://ctl.example/device", true},
      // Letter case of scheme and host does not matter; of the rest it does
      // not come into it.
      {"HTTPS://CTL.Example/Device?c=AB", "https://ctl.example/device", true},
      {"https://ctl.example/d", "http://ctl.example:443/device", true},
      {"https://ctl.example:443/d", "https://ctl.example/device", true},
      {"https://127.0.0.1:8443/d?c=1", "https://127.0.0.1:8443/device", true},
      {"https://[::1]:8443/d", "https://[::1]:8443/device", true},
      {"https://xn--bcher-kva.example/d", "https://XN--BCHER-KVA.example/device", true},
      {"https://ctl.example/d%2Fe?c=%41", "https://ctl.example/device", true},
      // Not https.
      {"http://ctl.example/device?user_code=AB", "https://ctl.example/device", false},
      {"http://ctl.example:443/device?user_code=AB", "https://ctl.example/device", false},
      {"ftp://ctl.example/d", "https://ctl.example/device", false},
      {"https:ctl.example/d", "https://ctl.example/device", false},
      {"https:/ctl.example/d", "https://ctl.example/device", false},
      {"//ctl.example/d", "https://ctl.example/device", false},
      // Another host, or port.
      {"https://evil.example/device?user_code=AB", "https://ctl.example/device", false},
      {"https://ctl.example.evil.example/d", "https://ctl.example/device", false},
      {"https://sub.ctl.example/d", "https://ctl.example/device", false},
      {"https://ctl.example./d", "https://ctl.example/device", false},
      {"https://ctl.example:8443/d", "https://ctl.example/device", false},
      {"https://ctl.example/d", "http://ctl.example/device", false},
      // A user name before the host, in any spelling.
      {"https://ctl.example@evil.example/d", "https://ctl.example/device", false},
      {"https://ctl.example:443@evil.example/d", "https://ctl.example/device", false},
      {"https://user@ctl.example/d", "https://ctl.example/device", false},
      {"https://ctl.example/d", "https://user@ctl.example/device", false},
      // Where parsers part ways, or what a URL does not hold.
      {"https://ctl.example\\@evil.example/d", "https://ctl.example/device", false},
      {"https://ctl.example\\.evil.example/d", "https://ctl.example/device", false},
      {"https://ctl.example%2eevil.example/d", "https://ctl.example/device", false},
      {"https://ctl.example/d e", "https://ctl.example/device", false},
      {"https://ctl.example/d\x1b[2J", "https://ctl.example/device", false},
      {"https://ctl.example/d\xe2\x80\xae", "https://ctl.example/device", false},
      {"https://ctl.example/d%zz", "https://ctl.example/device", false},
      {"https://ctl.example/d%4", "https://ctl.example/device", false},
      {"https://ctl.example/[x]", "https://ctl.example/device", false},
      {"https://b\xc3\xbc"
       "cher.example/d",
       "https://b\xc3\xbc"
       "cher.example/device",
       false},
      {"https://ctl_x.example/d", "https://ctl_x.example/device", false},
      {"https://-ctl.example/d", "https://-ctl.example/device", false},
      {"https://ctl..example/d", "https://ctl..example/device", false},
      {"https:///d", "https:///device", false},
      {"https://ctl.example:/d", "https://ctl.example/device", false},
      {"https://ctl.example:44x3/d", "https://ctl.example/device", false},
      {"https://ctl.example:65536/d", "https://ctl.example:65536/device", false},
      {"https://ctl.example:0443/d", "https://ctl.example/device", true},
      {"https://[::1/d", "https://[::1]/device", false},
      {"https://[::1]x/d", "https://[::1]/device", false},
      {"https://[v1.x]/d", "https://[v1.x]/device", false},
      // The base must itself read as an address.
      {"https://ctl.example/d", "ctl.example/device", false},
      {"https://ctl.example/d", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.complete) + " for " + c.base);
    EXPECT_EQ(completeURIAccepted(c.complete, c.base), c.accepted);
  }
}

TEST(ScanAddress, ReadFromTheDeviceCodeReply) {
  const std::string start = R"({"device_code":"d","user_code":"AB-CD",)"
                            R"("verification_uri":"https://ctl.example/device")";
  struct Case {
    std::string members;
    std::string url;
    bool complete;
  };
  const Case cases[] = {
      {"", "https://ctl.example/device", false},
      {R"(,"verification_uri_complete":"https://ctl.example/d?c=AB-CD")",
       "https://ctl.example/d?c=AB-CD", true},
      // Another letter case of the member's name matches, as for the others.
      {R"(,"Verification_URI_Complete":"https://ctl.example/d?c=AB-CD")",
       "https://ctl.example/d?c=AB-CD", true},
      {R"(,"verification_uri_complete":"http://ctl.example/d?c=AB-CD")",
       "https://ctl.example/device", false},
      {R"(,"verification_uri_complete":"")", "https://ctl.example/device", false},
      // Of another type it is as good as absent: the sign-in goes on.
      {R"(,"verification_uri_complete":42)", "https://ctl.example/device", false},
      {R"(,"verification_uri_complete":null)", "https://ctl.example/device", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    auto resp = orv::signin::decodeDeviceCodeResponse(start + c.members + "}");
    ASSERT_TRUE(resp) << resp.error().message();
    auto address = orv::signin::addressToScan(*resp);
    EXPECT_EQ(address.url, c.url);
    EXPECT_EQ(address.complete, c.complete);
  }
}

}  // namespace
