// For the programs that serve the protocol with gRPC C++ (the simulator, the
// tests' daemons): the library's own log lines silenced. The tool links no
// gRPC and not this library.
#pragma once

#include <grpc/support/log.h>

#include "rpc/library_logs.h"

namespace orv::serve {

inline void silenceServerLogs() {
  gpr_set_log_function([](gpr_log_func_args*) {});
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
  orv::rpc::silenceLibraryLogs();
}

}  // namespace orv::serve
