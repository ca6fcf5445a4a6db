#include "tools/engine/dns_forwarder.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tolva {

namespace {
constexpr int kMaxOpen = 256;
constexpr int kQueryTimeoutMs = 5000;
} // namespace

DnsForwarder::DnsForwarder(QObject* parent) : QObject(parent) {
    connect(&_socket, &QUdpSocket::readyRead, this, &DnsForwarder::queries);
}

bool DnsForwarder::upstreamFromSystem(QHostAddress& address, quint16& port) {
    QString text = qEnvironmentVariable("TOLVA_ENGINE_DNS_UPSTREAM").trimmed();
    if (text.isEmpty()) {
        QFile conf(u"/etc/resolv.conf"_s);
        if (conf.open(QIODevice::ReadOnly)) {
            static const QRegularExpression line(u"^\\s*nameserver\\s+(\\S+)"_s,
                                                 QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(conf.read(64 * 1024)));
            if (m.hasMatch()) {
                text = m.captured(1);
            }
        }
    }
    port = 53;
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon > 0 && text.count(u':') == 1) {
        bool ok = false;
        const uint p = text.mid(colon + 1).toUInt(&ok);
        if (!ok || p == 0 || p > 65535) {
            return false;
        }
        port = static_cast<quint16>(p);
        text = text.left(colon);
    }
    address = QHostAddress(text);
    return !address.isNull();
}

bool DnsForwarder::start(quint16 port, QString* error) {
    if (!upstreamFromSystem(_upstream, _upstreamPort)) {
        *error = u"no resolver of this machine is known"_s;
        return false;
    }
    if (_upstream.isLoopback() && _upstreamPort == port) {
        *error = u"the resolver would be this forwarder itself"_s;
        return false;
    }
    if (!_socket.bind(QHostAddress::LocalHost, port)) {
        *error = _socket.errorString();
        return false;
    }
    return true;
}

void DnsForwarder::queries() {
    while (_socket.hasPendingDatagrams()) {
        const QNetworkDatagram query = _socket.receiveDatagram(65535);
        if (!query.isValid() || query.data().size() < 12 || _open >= kMaxOpen) {
            continue; // not a DNS message, or too many open: dropped, the client asks again
        }
        auto* up = new QUdpSocket(this);
        ++_open;
        const QHostAddress client = query.senderAddress();
        const quint16 clientPort = static_cast<quint16>(query.senderPort());
        const QHostAddress upstream = _upstream;
        const quint16 upstreamPort = _upstreamPort;
        auto* timer = new QTimer(up);
        timer->setSingleShot(true);
        auto done = [this, up] {
            if (up->property("done").toBool()) {
                return;
            }
            up->setProperty("done", true);
            --_open;
            up->close();
            up->deleteLater();
        };
        connect(timer, &QTimer::timeout, this, done);
        connect(up, &QUdpSocket::readyRead, this,
                [this, up, client, clientPort, upstream, upstreamPort, done] {
                    while (up->hasPendingDatagrams()) {
                        const QNetworkDatagram answer = up->receiveDatagram(65535);
                        if (answer.senderAddress().isEqual(upstream, QHostAddress::TolerantConversion) &&
                            answer.senderPort() == upstreamPort) {
                            _socket.writeDatagram(answer.data(), client, clientPort);
                            done();
                            return;
                        }
                    }
                });
        timer->start(kQueryTimeoutMs);
        if (up->writeDatagram(query.data(), upstream, upstreamPort) < 0) {
            done();
        }
    }
}

} // namespace tolva
