#include "rpc/message_reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <new>

namespace orv::rpc {

namespace {

constexpr size_t kPrefix = 5;

// Room is made for a message as its bytes come, never for more than has
// arrived plus one step: a length the daemon announces is no memory it may
// make us reserve. The step grows with what has arrived, so that a large
// message is moved a handful of times, not once per step.
constexpr size_t kMinStep = 4u << 20;
constexpr size_t kMaxStep = 16u << 20;

}  // namespace

size_t MessageReader::take(std::string_view in) {
  size_t taken = 0;
  while (taken < in.size()) {
    if (part_ == Part::Prefix) {
      // One byte at a time: at most five, and no copy whose bounds the
      // compiler must take on trust.
      while (have_ < kPrefix && taken < in.size()) {
        prefix_[have_++] = static_cast<unsigned char>(in[taken++]);
      }
      if (have_ == kPrefix) startBody();
    } else if (part_ == Part::Body) {
      const size_t n = std::min<size_t>(need_ - message_.size(), in.size() - taken);
      if (!append(in.substr(taken, n))) return taken;
      taken += n;
      if (message_.size() == need_) part_ = Part::Ready;
    } else {
      break;
    }
    if (part_ == Part::Ready || part_ == Part::Fault) break;
  }
  return taken;
}

void MessageReader::startBody() {
  const unsigned flags = prefix_[0];
  need_ = (uint32_t{prefix_[1]} << 24) | (uint32_t{prefix_[2]} << 16) |
          (uint32_t{prefix_[3]} << 8) | uint32_t{prefix_[4]};
  have_ = 0;
  message_.clear();
  if (flags != 0) {
    part_ = Part::Fault;
    fault_ =
        CallStatus{kInternal, flags == 1 ? "the daemon sent a compressed message, which was not "
                                           "asked for"
                                         : "the daemon sent a message with unknown flags"};
    return;
  }
  if (need_ > max_) {
    part_ = Part::Fault;
    fault_ = CallStatus{kResourceExhausted,
                        fmt::format("received message larger than max ({} vs. {})", need_, max_)};
    return;
  }
  part_ = need_ == 0 ? Part::Ready : Part::Body;
}

bool MessageReader::append(std::string_view bytes) {
  const size_t size = message_.size() + bytes.size();
  try {
    if (size > message_.capacity()) {
      const size_t step = std::clamp(message_.size(), kMinStep, kMaxStep);
      message_.reserve(std::min<size_t>(need_, size + step));
    }
    message_.append(bytes);
  } catch (const std::bad_alloc&) {
    part_ = Part::Fault;
    message_ = std::string();
    fault_ =
        CallStatus{kResourceExhausted,
                   fmt::format("not enough memory for the daemon's message of {} bytes", need_)};
    return false;
  }
  return true;
}

std::string MessageReader::release() {
  std::string out;
  out.swap(message_);
  part_ = Part::Prefix;
  have_ = 0;
  need_ = 0;
  return out;
}

}  // namespace orv::rpc
