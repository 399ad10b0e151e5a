// The one writer of standard output. Every command, and the spinner while
// login waits, writes through the run's std::ostream over an OutputBuffer.
#pragma once

#include <streambuf>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orv::term {

// Writes all of `data` to `fd`: goes on after EINTR and short writes, and
// waits for the descriptor when it is non-blocking and full. Returns 0, or
// the errno of the write that failed.
int writeAll(int fd, std::string_view data);

// Makes sure descriptors 0, 1 and 2 are open, so that no descriptor opened
// later (ours or a library's) lands on them. A closed one is taken by a
// read-only /dev/null, on which every write fails with EBADF, as it would
// have on the closed descriptor.
void occupyStandardDescriptors();

// A buffered stream buffer over a file descriptor. The first failed write
// is kept; later output is dropped.
class OutputBuffer : public std::streambuf {
 public:
  // `name` is the file name shown in the error ("/dev/stdout").
  OutputBuffer(int fd, std::string name);
  ~OutputBuffer() override;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Writes out everything buffered; the error of the first failed write
  // ("write /dev/stdout: No space left on device").
  Status flushAll();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();

  int fd_;
  std::string name_;
  int error_ = 0;
  std::string buffer_;
};

// Flushes `out`; when it is a stream over an OutputBuffer whose write failed,
// the write's error, else a generic one for a stream in a failed state.
Status flushOutput(std::ostream& out);

}  // namespace orv::term
