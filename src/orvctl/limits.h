// How long each step of a daemon command may take, in one place. Each limit
// is derived from the command's context when its step starts, unless said
// otherwise; the settings step of `set`, `up` and `login` (15 s, resolving
// an exit node and SetPrefs together) is kApplyPrefsLimit, beside
// applyPrefsIfAny in src/settings, which derives it.
#pragma once

#include <chrono>

namespace orvctl {

// `status`: its GetStatus.
inline constexpr auto kStatusLimit = std::chrono::seconds(5);

// `up`: the sign-in check, then Up and the wait for "Running" under one
// limit, then the address, asked under a fresh limit of its own (from a new
// context, not the command's) however little of the connect limit is left.
inline constexpr auto kStatusCheckLimit = std::chrono::seconds(5);
inline constexpr auto kConnectLimit = std::chrono::seconds(60);
inline constexpr auto kAddressLimit = std::chrono::seconds(3);

// `down`, `logout`.
inline constexpr auto kDownLimit = std::chrono::seconds(10);
inline constexpr auto kLogoutLimit = std::chrono::seconds(30);

// `login`: the user signs in in a browser, minutes rather than seconds; the
// whole sign-in after the connection is opened, and inside it Configure.
// Opening the connection may take as long as Configure.
inline constexpr auto kLoginLimit = std::chrono::seconds(900);
inline constexpr auto kConfigureLimit = std::chrono::seconds(60);

// Each `pexa` command's one call, its limit started before dial.
inline constexpr auto kPexaTimeout = std::chrono::seconds(5);

// `doctor`: the whole run, whatever the daemon or the network do, and
// inside it, derived from it, the daemon's answer and the controller's
// handshake. The socket is looked at without waiting.
inline constexpr auto kDoctorDaemonLimit = std::chrono::seconds(5);
inline constexpr auto kDoctorControllerLimit = std::chrono::seconds(10);
inline constexpr auto kDoctorLimit = std::chrono::seconds(20);

// Completing --exit-node: the user waits at the prompt. The invocation's
// default; a test may shorten it.
inline constexpr auto kCompletionLimit = std::chrono::milliseconds(1000);

}  // namespace orvctl
