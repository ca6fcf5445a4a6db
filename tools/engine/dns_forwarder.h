#pragma once

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

namespace tolva {

// Answers DNS queries on UDP 127.0.0.1:<port> by passing each one to the machine's resolver on a
// socket of its own and relaying the first answer back. At most 256 queries are open at once;
// each waits at most 5 s.
class DnsForwarder : public QObject {
    Q_OBJECT
public:
    explicit DnsForwarder(QObject* parent = nullptr);
    bool start(quint16 port, QString* error);
    // The resolver that answers: TOLVA_ENGINE_DNS_UPSTREAM ("address" or "address:port"), else the
    // first nameserver of /etc/resolv.conf.
    static bool upstreamFromSystem(QHostAddress& address, quint16& port);

private:
    void queries();

    QUdpSocket _socket;
    QHostAddress _upstream;
    quint16 _upstreamPort = 53;
    int _open = 0;
};

} // namespace tolva
