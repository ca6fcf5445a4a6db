// Winsock form of the relay's socket calls (Qt Network has started Winsock by the time they run;
// the listener starts it once more to be sure).
#include "tools/engine/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace tolva::io {

namespace {

// Wraps Winsock TCP calls as plain functions on Fd values, reducing their outcomes to a
// descriptor, a Result or an error code. A connection begins in connectStart and, when still
// pending, is settled by connectResult; its bytes then go through read and write until
// shutdownWrite or close. The descriptors hold all the connection state; the one thing kept here
// is the static below, whose initializer runs once per process, from listenTcp. The other calls do
// not start Winsock themselves.
void startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

void nonBlocking(SOCKET s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

void noDelay(SOCKET s) {
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool toSockaddr(const QHostAddress& address, quint16 port, sockaddr_storage* out, int* length) {
    std::memset(out, 0, sizeof *out);
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4) {
        auto* a = reinterpret_cast<sockaddr_in*>(out);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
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

bool canHandOff() {
    return false;
}

Fd listenTcp(const QHostAddress& address, quint16 port, QString* error) {
    startWinsock();
    sockaddr_storage sa;
    int length = 0;
    if (!toSockaddr(address, port, &sa, &length)) {
        *error = QStringLiteral("not an IP address");
        return kNoFd;
    }
    const SOCKET s = ::socket(sa.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *error = QStringLiteral("socket() failed (%1)").arg(WSAGetLastError());
        return kNoFd;
    }
    // Must be set before bind; it keeps another socket from binding the same port through
    // SO_REUSEADDR.
    const BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    nonBlocking(s);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), length) != 0 || ::listen(s, SOMAXCONN) != 0) {
        // Saved before closesocket, which may overwrite the thread's last error.
        const int code = WSAGetLastError();
        *error = code == WSAEADDRINUSE ? QStringLiteral("The address is in use")
                                       : QStringLiteral("listen failed (%1)").arg(code);
        ::closesocket(s);
        return kNoFd;
    }
    return static_cast<Fd>(s);
}

Fd accept(Fd listener, bool* exhausted) {
    *exhausted = false;
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        *exhausted = WSAGetLastError() == WSAEMFILE || WSAGetLastError() == WSAENOBUFS;
        return kNoFd;
    }
    nonBlocking(s);
    noDelay(s);
    return static_cast<Fd>(s);
}

Fd connectStart(const QHostAddress& address, quint16 port, bool* connected, int* errorCode) {
    *connected = false;
    *errorCode = 0;
    sockaddr_storage sa;
    int length = 0;
    if (!toSockaddr(address, port, &sa, &length)) {
        *errorCode = WSAEAFNOSUPPORT;
        return kNoFd;
    }
    const SOCKET s = ::socket(sa.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *errorCode = WSAGetLastError();
        return kNoFd;
    }
    // Set before connect, which would otherwise block the calling thread until the handshake ends.
    nonBlocking(s);
    noDelay(s);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), length) == 0) {
        *connected = true;
        return static_cast<Fd>(s);
    }
    const int code = WSAGetLastError();
    // The attempt is still under way: the caller gets a descriptor with connected false and
    // errorCode 0, and asks connectResult later.
    if (code == WSAEWOULDBLOCK || code == WSAEINPROGRESS) {
        return static_cast<Fd>(s);
    }
    *errorCode = code;
    ::closesocket(s);
    return kNoFd;
}

int connectResult(Fd fd) {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return WSAGetLastError();
    }
    return error;
}

// Size must be from 1 to INT_MAX: it is narrowed to int, and a zero-length recv returns 0, which
// would pass for the end of the stream.
Result read(Fd fd, char* into, qsizetype size) {
    const int n = ::recv(static_cast<SOCKET>(fd), into, static_cast<int>(size), 0);
    if (n > 0) {
        return {Result::data, n};
    }
    if (n == 0) {
        return {Result::end};
    }
    return {WSAGetLastError() == WSAEWOULDBLOCK ? Result::again : Result::failed};
}

// May take fewer bytes than offered, so the caller keeps the rest. A send of 0 bytes gives again,
// so data means progress.
Result write(Fd fd, const char* from, qsizetype size) {
    const int n = ::send(static_cast<SOCKET>(fd), from, static_cast<int>(size), 0);
    if (n >= 0) {
        return {n > 0 ? Result::data : Result::again, n};
    }
    return {WSAGetLastError() == WSAEWOULDBLOCK ? Result::again : Result::failed};
}

void shutdownWrite(Fd fd) {
    ::shutdown(static_cast<SOCKET>(fd), SD_SEND);
}

void close(Fd fd, bool reset) {
    if (fd == kNoFd) {
        return;
    }
    if (reset) {
        // Linger on with a timeout of 0 makes closesocket drop unsent data and reset the
        // connection.
        const linger l{1, 0};
        ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    }
    ::closesocket(static_cast<SOCKET>(fd));
}

// Takes codes from connectStart or connectResult; unlisted ones, such as WSAEAFNOSUPPORT, become
// other.
Failure classify(int errorCode) {
    switch (errorCode) {
    case WSAECONNREFUSED:
        return Failure::refused;
    case WSAENETUNREACH:
    case WSAENETDOWN:
        return Failure::networkUnreachable;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
        return Failure::hostUnreachable;
    case WSAETIMEDOUT:
        return Failure::timedOut;
    default:
        return Failure::other;
    }
}

int descriptorLimit() {
    return 0; // Windows has no small per-process socket limit to respect
}

} // namespace tolva::io
