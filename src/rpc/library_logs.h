// The protobuf runtime's own logging, which the programs silence.
#pragma once

namespace orv::rpc {

// Silences the protobuf runtime's own logging. Call first thing in main.
void silenceLibraryLogs();

}  // namespace orv::rpc
