// The outcome of a gRPC call: its status code and description.
#pragma once

#include <string>

namespace orv::rpc {

// gRPC status codes.
enum Code : int {
  kOk = 0,
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// A status code and its description.
struct CallStatus {
  int code = kOk;
  std::string message;
  bool ok() const { return code == kOk; }
};

// The status of a call whose deadline passed.
inline CallStatus deadlineStatus() { return {kDeadlineExceeded, "context deadline exceeded"}; }

}  // namespace orv::rpc
