#pragma once

// A fault-injecting HTTP/1.1 relay on 127.0.0.1 in front of a server on another local port, for
// tests of everything that talks to the account server under a failing network. Every exchange
// (one request and its answer) is relayed intact or, with the probability set by `setRate`, hit by
// one fault; the kinds take turns in an order drawn from a seeded generator, as do the details
// (where an answer is cut, how long a drip pauses):
//
//   cut          the server's answer is cut at a random byte (inside its head or its body)
//   drip         the server's answer arrives in small pieces with pauses (it may come too late)
//   hang         the request reaches the server; its answer is never sent
//   reset        the connection is reset (RST), before or after the request reached the server
//   serverError  a 500 or 503 answer instead of the server's, which may or may not have seen it
//   garbage      bytes that are not HTTP, after the server may or may not have seen the request
//   wrongJson    a well-formed HTTP answer whose body is not a JSON object (array, text, cut JSON)
//
//   FaultProxy proxy(serverPort, /*seed*/ 7);
//   HttpBackendApi api(proxy.url());
//   proxy.setRate(0.3);
//   ... proxy.exchanges(), proxy.repeats()
//
// A request that arrives with exactly the bytes of one that failed shortly before is counted as a
// repeat: an HTTP stack resending on its own does that, a client building a new request on its
// own schedule does not. While the server is down, every exchange is reset.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>

#include <map>

class QTcpSocket;

namespace quorvia::testing {

class FaultProxy : public QObject {
    Q_OBJECT
public:
    enum class Fault { none, cut, drip, hang, reset, serverError, garbage, wrongJson };
    static QString faultName(Fault fault);

    struct Exchange {
        QByteArray method;
        QByteArray path;    // without the query
        QByteArray request; // head and body as received
        Fault fault = Fault::none;
        bool reachedServer = false;
        bool serverDown = false; // the server refused the relayed connection
        bool repeat = false;     // the same bytes as a failed exchange that began less than 2 s before
        qint64 startedMs = 0;    // since the proxy was made
    };

    FaultProxy(quint16 serverPort, quint32 seed, QObject* parent = nullptr);
    ~FaultProxy() override;

    bool isListening() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }
    QString url() const; // "http://127.0.0.1:<port>"

    // The share of exchanges hit by a fault, 0 to 1; the faults drawn from (all by default).
    void setRate(double rate) { _rate = rate; }
    double rate() const { return _rate; }
    void setFaults(QList<Fault> faults) {
        _faults = std::move(faults);
        _round.clear();
    }
    // Pauses of a dripped answer, each drawn up to this (the answer comes in about 12 pieces).
    void setDripPauseMs(int maxMs) { _dripPauseMs = maxMs; }

    const QList<Exchange>& exchanges() const { return _exchanges; }
    int count(const QByteArray& method, const QByteArray& path) const;
    // The session tokens the client sent (its "Authorization: Bearer" values), each once, in the
    // order first seen.
    QList<QByteArray> bearers() const;
    int repeats() const;
    // How often each fault was applied.
    std::map<Fault, int> faultCounts() const;
    // Connections from the client still open.
    int openConnections() const;

private:
    struct Link;
    void _accept();
    void _readRequest(Link* link);
    void _relay(Link* link);
    void _readAnswer(Link* link);
    void _answerComplete(Link* link);
    void _deliver(Link* link, const QByteArray& answer);
    void _drip(QPointer<QTcpSocket> client, QByteArray rest, qsizetype piece);
    Fault _drawFault();
    QByteArray _replacementAnswer(Fault fault);

    QTcpServer _server;
    quint16 _serverPort;
    QRandomGenerator _random;
    double _rate = 0;
    QList<Fault> _faults;
    QList<Fault> _round; // the kinds still to come in this round
    int _dripPauseMs = 300;
    QElapsedTimer _clock;
    QList<Exchange> _exchanges;
    QList<Link*> _links;
};

} // namespace quorvia::testing
