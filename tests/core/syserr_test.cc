// A failed system call in words: errno's text as the system gives it, with
// only its first letter lowered.
#include "core/syserr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(Syserr, ErrnoTexts) {
  struct Case {
    int err;
    std::string text;
  };
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {ECONNREFUSED, "connection refused"},
      {ENOTSOCK, "socket operation on non-socket"},
      {EISDIR, "is a directory"},
      {ENOTDIR, "not a directory"},
      {ELOOP, "too many levels of symbolic links"},
      {ENAMETOOLONG, "file name too long"},
      // Only the first letter: the rest of the text keeps its capitals.
      {EREMOTEIO, "remote I/O error"},
      {ENAVAIL, "no XENIX semaphores available"},
      {12345, "unknown error 12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(orv::errnoText(c.err), c.text) << c.err;
}

TEST(Syserr, PathErrorNamesTheCallAndThePath) {
  EXPECT_EQ(orv::pathError("stat", "/run/x.sock", ENOENT).message(),
            "stat /run/x.sock: no such file or directory");
  EXPECT_EQ(orv::pathError("connect to daemon socket", "rel/o rvd.sock", ECONNREFUSED).message(),
            "connect to daemon socket rel/o rvd.sock: connection refused");
}

}  // namespace
