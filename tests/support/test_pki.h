// A throw-away certificate authority and one server certificate it signed,
// written as PEM files into a temporary directory, for TLS test servers.
#pragma once

#include <string>

#include "support/fake_daemon.h"

namespace testing_support {

class TestPki {
 public:
  // `altNames` is the server certificate's subjectAltName, in OpenSSL's
  // configuration form.
  explicit TestPki(const std::string& altNames = "DNS:localhost,IP:127.0.0.1");

  const std::string& caFile() const { return caFile_; }
  const std::string& certFile() const { return certFile_; }
  const std::string& keyFile() const { return keyFile_; }

 private:
  TempDir dir_;
  std::string caFile_, certFile_, keyFile_;
};

}  // namespace testing_support
