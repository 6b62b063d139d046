#pragma once

#include <cstdint>

// A phone that drops off the network without closing its link would otherwise hold the one
// client slot until the system's keep-alive gives up, about two hours with default timings,
// and every reconnection would be refused until then. These timings find a dead peer in
// about 25 seconds: first probe after 10 s of silence, then every 5 s, 3 unanswered ends it.
namespace KeepAlive {
inline constexpr int idleSeconds = 10;
inline constexpr int intervalSeconds = 5;
inline constexpr int probeCount = 3;

// Applies the timings to a connected TCP socket. Returns false where the platform refused.
bool shortenProbes(std::intptr_t socketDescriptor);
} // namespace KeepAlive
