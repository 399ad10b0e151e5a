// gRPC C++ starts its library with the first server or channel of a process
// and shuts it down with the last one. That shutdown joins a poller thread
// that may sleep for up to 10 s before it notices, so a test that makes and
// drops servers one after another could wait that long at each. The tests'
// servers and channels call openGrpcLibrary() first instead: the library
// starts once, with its log lines silenced, and stays up until the process
// exits.
#pragma once

namespace testing_support {

void openGrpcLibrary();

}  // namespace testing_support
