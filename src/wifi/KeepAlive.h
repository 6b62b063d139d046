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
// Keep-alive probes never start while bytes wait for their acknowledgement, and the system
// retransmits them for up to a quarter of an hour: a phone that vanished while it was sent a
// stream would hold its link that long. A link whose bytes stay unacknowledged this long ends,
// and once set the same bound ends an idle link at its first unanswered probe after it (15 s).
// A phone that is there acknowledges within it, however slow its link.
inline constexpr int unacknowledgedSeconds = 12;

// Applies the timings to a connected TCP socket. Returns false where the platform refused.
bool shortenProbes(std::intptr_t socketDescriptor);
// Ends the connection once what was sent has stayed unacknowledged for unacknowledgedSeconds.
// Returns false where the platform has no such bound or refused it.
bool limitUnacknowledged(std::intptr_t socketDescriptor);
} // namespace KeepAlive
