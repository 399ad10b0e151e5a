#include "support/grpc_library.h"

#include <grpc/grpc.h>

#include "serve/grpc_quiet.h"

namespace testing_support {

void openGrpcLibrary() {
  static const bool opened = [] {
    orv::serve::silenceServerLogs();
    grpc_init();  // never shut down: the process's exit ends it
    return true;
  }();
  (void)opened;
}

}  // namespace testing_support
