#include <malloc.h>
#include <unistd.h>

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/command.h"
#include "orvctl/commands.h"
#include "rpc/library_logs.h"
#include "term/output.h"

int main(int argc, char** argv) {
  // Before anything else: no library may write to stderr on its own, and no
  // descriptor opened later may take the place of a closed standard one.
  orv::rpc::silenceLibraryLogs();
  orv::term::occupyStandardDescriptors();
#ifdef M_MMAP_THRESHOLD
  // Large blocks (the daemon's reply, the peer table and its sort keys) come
  // straight from the system and go back to it when freed. Left to itself,
  // glibc raises that threshold to the size of each such block freed: once
  // the reply's buffer has grown past 8 MiB, the sort keys of a large table
  // come from the heap, where they stay in the process's memory, freed,
  // under the table that follows them (4.8 MB at 100,000 peers).
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif

  orv::term::OutputBuffer stdoutBuffer(STDOUT_FILENO, "/dev/stdout");
  std::ostream out(&stdoutBuffer);
  int code = 1;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    orvctl::Root root(orvctl::RootOptions{.pexa = orvctl::pexaAvailable(), .commandLine = &args});
    code = root.execute(args, out, std::cerr);
  } catch (const std::bad_alloc&) {
    // Memory ran out where a library or the standard library allocates (a
    // reply too large for the process's limits): what was given back on the
    // way here is enough to say so, as one line like any other failure.
    orv::cli::writeErrorLine(std::cerr, "out of memory");
    code = 1;
  }
  // Output that could not be written is a failure, whatever the command
  // itself reported (a command that failed has said so already).
  if (auto st = stdoutBuffer.flushAll(); !st && code == 0) {
    orv::cli::writeErrorLine(std::cerr, st.error().message());
    code = 1;
  }
#ifdef ORV_QUICK_EXIT
  // The output is out and no call is in flight: nothing the user could see
  // is left to do, so the daemon connection and the heap are not torn down
  // one by one.
  std::cerr.flush();
  ::_exit(code);
#endif
  return code;
}
