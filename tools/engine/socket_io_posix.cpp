#include "tools/engine/socket_io.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolva::io {

namespace {

// A descriptor kept in reserve: when accept() finds the process out of descriptors, this one is
// given up for a moment so that the pending connection can be accepted and closed (refused)
// instead of staying in the backlog and waking the event loop forever.
// One for each thread that accepts.
thread_local int spareFd = -1;

// Does nothing while a spare is held, so repeated calls do not leak descriptors. If the open
// fails, spareFd stays negative and accept() skips its refusal step.
void keepSpare() {
    if (spareFd < 0) {
        spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
}

// Turns off Nagle's algorithm, so small writes leave at once. A failure is ignored: the socket
// still works, only with more delay.
void noDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// IPv4 is tried first, so an IPv4-mapped IPv6 address also becomes AF_INET. Callers must therefore
// create the socket from the resulting ss_family, not from the protocol of the QHostAddress.
bool toSockaddr(const QHostAddress& address, quint16 port, sockaddr_storage* out, socklen_t* length) {
    std::memset(out, 0, sizeof *out);
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4) {
        auto* a = reinterpret_cast<sockaddr_in*>(out);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        // toIPv4Address() returns host byte order and the kernel wants network order. The IPv6
        // bytes below are in network order already and are copied unchanged.
        a->sin_addr.s_addr = htonl(ip4);
        *length = sizeof(sockaddr_in);
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* a = reinterpret_cast<sockaddr_in6*>(out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR ip6 = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, ip6.c, 16);
        *length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

} // namespace

namespace {

int bindAndListen(const sockaddr_storage& sa, socklen_t length, QString* error) {
    const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0 || ::listen(fd, 1024) != 0) {
        *error = errno == EADDRINUSE ? QStringLiteral("The address is in use")
                                     : QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool canHandOff() {
    return true;
}

Fd listenTcp(const QHostAddress& address, quint16 port, QString* error) {
    sockaddr_storage sa;
    socklen_t length = 0;
    if (!toSockaddr(address, port, &sa, &length)) {
        *error = QStringLiteral("not an IP address");
        return kNoFd;
    }
    const int fd = bindAndListen(sa, length, error);
    if (fd < 0) {
        return kNoFd;
    }
    keepSpare();
    return fd;
}

Fd accept(Fd listener, bool* exhausted) {
    *exhausted = false;
    for (;;) {
        const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            noDelay(fd);
            return fd;
        }
        // ECONNABORTED means this peer left before being accepted; others may still be queued, so
        // the loop goes on.
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if ((errno == EMFILE || errno == ENFILE) && spareFd >= 0) {
            ::close(spareFd);
            spareFd = -1;
            // With a limit of 1024 and all in use, closing the spare leaves 1023, this connection
            // takes the last slot, and closing it makes room for a new spare. The listener is
            // non-blocking, so the call returns at once if the peer has gone.
            const int refused = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
            if (refused >= 0) {
                ::close(refused);
            }
            keepSpare();
            *exhausted = true;
        }
        return kNoFd;
    }
}

Fd connectStart(const QHostAddress& address, quint16 port, bool* connected, int* errorCode) {
    *connected = false;
    *errorCode = 0;
    sockaddr_storage sa;
    socklen_t length = 0;
    if (!toSockaddr(address, port, &sa, &length)) {
        *errorCode = EAFNOSUPPORT;
        return kNoFd;
    }
    const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *errorCode = errno;
        return kNoFd;
    }
    noDelay(fd);
    int r = 0;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), length);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        *connected = true;
        return fd;
    }
    // The handshake is still running: the descriptor is returned with *connected false and no
    // error, and connectResult() gives the outcome later.
    if (errno == EINPROGRESS) {
        return fd;
    }
    *errorCode = errno;
    ::close(fd);
    return kNoFd;
}

// Returns 0 for an established connection, else an errno value for classify(). Reading SO_ERROR
// also clears it, so keep the first answer.
int connectResult(Fd fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

// The size must be above zero: an empty read also returns 0, which is reported here as the end of
// the stream.
Result read(Fd fd, char* into, qsizetype size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(fd), into, static_cast<size_t>(size));
        if (n > 0) {
            return {Result::data, n};
        }
        if (n == 0) {
            return {Result::end};
        }
        if (errno == EINTR) {
            continue;
        }
        return {errno == EAGAIN || errno == EWOULDBLOCK ? Result::again : Result::failed};
    }
}

Result write(Fd fd, const char* from, qsizetype size) {
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and could
        // end the process; now it is an ordinary failure.
        const ssize_t n = ::send(static_cast<int>(fd), from, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n >= 0) {
            return {n > 0 ? Result::data : Result::again, n};
        }
        if (errno == EINTR) {
            continue;
        }
        return {errno == EAGAIN || errno == EWOULDBLOCK ? Result::again : Result::failed};
    }
}

void shutdownWrite(Fd fd) {
    ::shutdown(static_cast<int>(fd), SHUT_WR);
}

void close(Fd fd, bool reset) {
    if (fd < 0) {
        return;
    }
    if (reset) {
        // Lingering for zero seconds makes close() drop unsent data and send a reset instead of
        // the normal shutdown.
        const linger l{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(static_cast<int>(fd));
}

Failure classify(int errorCode) {
    switch (errorCode) {
    case ECONNREFUSED:
        return Failure::refused;
    case ENETUNREACH:
    case ENETDOWN:
        return Failure::networkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return Failure::hostUnreachable;
    case ETIMEDOUT:
        return Failure::timedOut;
    default:
        return Failure::other;
    }
}

// Raises the soft limit where it can and returns the limit in force, or 0 if it cannot be read.
// Soft 1024 with hard 4096 becomes 4096; with hard 1048576 it becomes 65536. A soft limit already
// above that is kept.
int descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // Select-based code is not in play here, so the soft limit may rise to the hard one; beyond
    // 65536 sessions the event loop's own cost is the bound anyway.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
}

} // namespace tolva::io
