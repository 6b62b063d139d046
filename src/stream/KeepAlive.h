#pragma once

#include <cstdint>

// A phone that drops off the network without closing its link would otherwise hold the one
// client slot until the system's keep-alive gives up, about two hours with default timings,
// and every reconnection would be refused until then. These timings find a dead idle peer in
// 16 seconds: first probe after 10 s of silence, then every 2 s, 3 unanswered end it. An idle
// phone that is there answers one probe every 10 s.
namespace KeepAlive {
inline constexpr int idleSeconds = 10;
inline constexpr int intervalSeconds = 2;
inline constexpr int probeCount = 3;

// Applies the timings to a connected TCP socket. Returns false where the platform refused.
bool shortenProbes(std::intptr_t socketDescriptor);
// Keep-alive probes never start while bytes wait for their acknowledgement, and the system
// retransmits them for up to a quarter of an hour. Where the system can bound that for a phone
// that is gone without ending a phone that only pauses its reading, the connection ends once
// bytes have stayed unacknowledged for `seconds`; false where it cannot, and the program
// watches the acknowledgements itself.
bool limitUnacknowledged(std::intptr_t socketDescriptor, int seconds);
} // namespace KeepAlive
