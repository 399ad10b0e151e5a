/*
 * Turns protobuf's logging off by installing a null handler, which discards messages.
 */
#include "rpc/library_logs.h"

#include <google/protobuf/stubs/logging.h>

namespace orv::rpc {

void silenceLibraryLogs() { google::protobuf::SetLogHandler(nullptr); }

}  // namespace orv::rpc
