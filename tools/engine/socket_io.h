#pragma once

// The few socket calls the relay makes itself, on non-blocking descriptors, so that it can pass
// a FIN on as a write shutdown (Qt's sockets close both directions on the first end of stream),
// read into one shared buffer instead of allocating per read, and see the descriptor limit.
// One implementation per platform (socket_io_posix.cpp, socket_io_other.cpp for Winsock).

#include <QHostAddress>
#include <QString>

#include <cstddef>

namespace tolva::io {

using Fd = qintptr;
constexpr Fd kNoFd = -1;

// What a read or write gave: bytes moved (> 0), the end of the stream (read only), "try later",
// or a failure (the connection is gone).
struct Result {
    enum Kind { data, end, again, failed };
    Kind kind;
    qsizetype bytes = 0;
};

// A listening socket on address:port, non-blocking; kNoFd and `error` set when it cannot be made.
Fd listenTcp(const QHostAddress& address, quint16 port, QString* error);
// Whether a descriptor accepted on one thread may be relayed by another thread's event loop.
bool canHandOff();
// One pending connection, non-blocking, or kNoFd (`exhausted` set when the process is out of
// descriptors, so the caller can make room and refuse it).
Fd accept(Fd listener, bool* exhausted);
// Starts a connection; `connected` set when it completed at once. kNoFd and `errorCode` set when
// it failed at once.
Fd connectStart(const QHostAddress& address, quint16 port, bool* connected, int* errorCode);
// The outcome of a connection started earlier, once its descriptor is writable: 0 or the error.
int connectResult(Fd fd);

Result read(Fd fd, char* into, qsizetype size);
Result write(Fd fd, const char* from, qsizetype size);
void shutdownWrite(Fd fd);
// Closes; `reset` sends a reset instead of an orderly end (for a side that failed).
void close(Fd fd, bool reset = false);

// Why a connection failed, for the proxies' refusal codes.
enum class Failure { refused, networkUnreachable, hostUnreachable, timedOut, other };
Failure classify(int errorCode);

// The process's descriptor limit (raised to the hard limit when that is allowed), for the cap on
// relay sessions; 0 when it is not known.
int descriptorLimit();

} // namespace tolva::io
