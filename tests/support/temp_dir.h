// Temporary directories for tests.
#pragma once

#include <string>

namespace testing_support {

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Leaves at `path` the socket file of a daemon that is gone: bound, never
// listened on, closed. False when it could not be made.
bool leaveStaleSocket(const std::string& path);

}  // namespace testing_support
