// Waiting on the daemon's event stream: subscribe to WatchEvents and hand
// each event to a predicate until one accepts it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "rpc/daemon_client.h"

namespace orv::rpc {

// Decides whether an event (its type and its JSON data) is the one waited
// for. Called on the waiting thread, one event at a time, in arrival order;
// must have no side effects.
using EventPredicate = std::function<bool(std::string_view type, std::string_view data)>;

// Opens one WatchEvents stream under `ctx` and reads events until `accept`
// takes one; the stream is then cancelled at once. Errors:
//   "watch events: %w"                    the stream could not be opened
//   "timed out waiting for the daemon: %w" a receive failed after ctx ended
//                                         (wraps ctx's own error)
//   "event stream closed: %w"             the stream ended or broke while ctx
//                                         was live; "EOF" when ended normally
// The deadline of ctx bounds the wait; watchUntil adds no limit of its own.
Status watchUntil(const Context& ctx, DaemonServiceClient& client, const EventPredicate& accept);

// Accepts a "state" event whose data has "state" equal to `want`.
EventPredicate waitForState(std::string want);

// The sign-in is complete: a "state" event with "Running" or "Starting", or
// an "auth_url" event without a URL (empty, absent, not a string, or data
// that is no JSON object).
bool isAuthComplete(std::string_view type, std::string_view data);

// The string value of the top-level member `name` of the JSON object in
// `data`; the empty text when the data is no JSON object or the member is
// absent or not a string.
std::string jsonStringField(std::string_view data, std::string_view name);

}  // namespace orv::rpc
