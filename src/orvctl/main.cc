#include <iostream>
#include <string>
#include <vector>

#include "orvctl/commands.h"
#include "rpc/channel.h"

int main(int argc, char** argv) {
  // Before anything else: no library may write to stderr on its own.
  orv::rpc::silenceLibraryLogs();
  std::ios::sync_with_stdio(false);

  std::vector<std::string> args(argv + 1, argv + argc);
  auto root = orvctl::newRootCmd();
  int code = root->execute(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
