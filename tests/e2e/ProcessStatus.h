#pragma once

#include <QtGlobal>

// What the kernel reports about another process, read from /proc. Each returns -1 when the
// process is gone or the figure cannot be read.
namespace ProcessStatus {

// Resident memory now (VmRSS), in KiB.
qint64 residentKb(qint64 pid);
// The highest resident memory so far (VmHWM), in KiB.
qint64 peakResidentKb(qint64 pid);
// Threads it runs now.
qint64 threadCount(qint64 pid);
// File descriptors it holds open now.
qint64 openDescriptors(qint64 pid);
// User and system CPU time used so far, in milliseconds.
qint64 cpuTimeMs(qint64 pid);
// Bytes queued in the kernel for sending on the established TCP connections whose local port is
// the given one, summed: what a peer that stopped reading has left unacknowledged.
qint64 tcpSendQueueBytes(quint16 localPort);

} // namespace ProcessStatus
