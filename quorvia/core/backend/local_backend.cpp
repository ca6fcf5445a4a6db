#include "quorvia/core/backend/local_backend.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quorvia {

// The launcher is a member callable, so it can be replaced without touching localAdminLink. Its
// result says only that the process was started, not that the server is ready, which is why the
// caller goes on probing.
LocalBackend::LocalBackend(QString backendUrl, QString engineExe, QString keyFolder)
    : startDetached([](const QString& program, const QStringList& args, const QString& workDir) {
          // Nobody reads its output: it goes nowhere instead of into the client's console.
          QProcess process;
          process.setProgram(program);
          process.setArguments(args);
          process.setWorkingDirectory(workDir);
          process.setStandardOutputFile(QProcess::nullDevice());
          process.setStandardErrorFile(QProcess::nullDevice());
          // The started process outlives the local QProcess object, which only holds its settings.
          return process.startDetached();
      }),
      _backendUrl(std::move(backendUrl)), _engineExe(std::move(engineExe)), _keyFolder(std::move(keyFolder)) {
}

bool LocalBackend::isLoopbackUrl() const {
    const QUrl url(_backendUrl);
    const QString host = url.isValid() ? url.host() : QString();
    return host == u"127.0.0.1"_s || host == u"localhost"_s || host == u"::1"_s;
}

int LocalBackend::enginePort() const {
    return QUrl(_backendUrl).port(80);
}

namespace {

constexpr qsizetype headCap = 16 * 1024;
constexpr qsizetype bodyCap = 64 * 1024;

enum class Read { More, Closed, TimedOut };

// Appends what the peer sends next to `buf`, waiting at most until `deadline`.
QCoro::Task<Read> readMore(QTcpSocket* socket, QByteArray& buf, QDeadlineTimer deadline) {
    while (socket->bytesAvailable() == 0) {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            co_return Read::Closed;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            co_return Read::TimedOut;
        }
        if (!co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(left)) &&
            socket->bytesAvailable() == 0) {
            co_return socket->state() == QAbstractSocket::ConnectedState ? Read::TimedOut : Read::Closed;
        }
    }
    buf += socket->readAll();
    co_return Read::More;
}

struct Head {
    int status = 0;
    qint64 contentLength = -1; // -1: not given
    bool chunked = false;
};

// The status line and the framing headers of a complete head (without its blank line).
Head parseHead(const QByteArray& head) {
    Head h;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool ok = false;
    const int code = status.size() >= 2 && status[0].startsWith("HTTP/1.") ? status[1].toInt(&ok) : 0;
    h.status = ok && code >= 100 && code <= 999 ? code : 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 length = value.toLongLong(&ok);
            h.contentLength = ok && length >= 0 ? length : -2; // -2: unusable
        } else if (name == "transfer-encoding") {
            h.chunked = value.toLower().endsWith("chunked");
        }
    }
    return h;
}

// How far a chunked body in `body` is complete: the number of bytes it takes when it is
// complete, 0 while more is needed, -1 when it is malformed.
qsizetype chunkedEnd(const QByteArray& body) {
    qsizetype pos = 0;
    for (;;) {
        const qsizetype eol = body.indexOf("\r\n", pos);
        if (eol < 0) {
            return 0;
        }
        QByteArray sizeText = body.mid(pos, eol - pos);
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) {
            sizeText.truncate(semi);
        }
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > bodyCap) {
            return -1;
        }
        pos = eol + 2;
        if (size == 0) {
            // Trailer lines up to an empty one.
            for (;;) {
                const qsizetype end = body.indexOf("\r\n", pos);
                if (end < 0) {
                    return 0;
                }
                if (end == pos) {
                    return end + 2;
                }
                pos = end + 2;
            }
        }
        if (body.size() < pos + size + 2) {
            return 0;
        }
        if (body.mid(pos + size, 2) != "\r\n") {
            return -1;
        }
        pos += size + 2;
    }
}

// Reads one answer to its end and gives its status code, or 0 on a malformed answer, an early
// close or a time-out. The head must arrive by `headLimit`; the body (framed by Content-Length,
// chunked, absent for 1xx, 204 and 304, else ended by the peer's close) within `bodyLimit` more.
// It returns as soon as the answer is complete: a server keeping the connection open is not waited on.
QCoro::Task<int> statusOfAnswer(QTcpSocket* socket, std::chrono::milliseconds headLimit,
                                std::chrono::milliseconds bodyLimit) {
    const QDeadlineTimer headDeadline(headLimit);
    QByteArray buf;
    Head head;
    for (;;) {
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buf.size() > headCap || co_await readMore(socket, buf, headDeadline) != Read::More) {
                co_return 0;
            }
            continue;
        }
        head = parseHead(buf.left(end));
        buf.remove(0, end + 4);
        if (head.status == 0) {
            co_return 0;
        }
        if (head.status >= 200) {
            break;
        }
        // An interim 1xx answer: the real one follows.
    }
    if (head.status == 204 || head.status == 304 || head.contentLength == 0) {
        co_return head.status;
    }
    if (head.contentLength == -2) {
        co_return 0;
    }
    const QDeadlineTimer bodyDeadline(bodyLimit);
    for (;;) {
        if (head.chunked) {
            const qsizetype done = chunkedEnd(buf);
            if (done < 0) {
                co_return 0;
            }
            if (done > 0) {
                co_return head.status;
            }
        } else if (head.contentLength > 0 && buf.size() >= head.contentLength) {
            co_return head.status;
        }
        if (buf.size() > bodyCap) {
            co_return head.status; // a health answer is small: the rest is not worth waiting for
        }
        switch (co_await readMore(socket, buf, bodyDeadline)) {
        case Read::More:
            break;
        case Read::Closed:
            // Without framing the close ends the body; with it, the answer was cut short.
            co_return !head.chunked && head.contentLength < 0 ? head.status : 0;
        case Read::TimedOut:
            co_return 0;
        }
    }
}

} // namespace

QCoro::Task<bool> LocalBackend::_healthy() const {
    const QUrl url(_backendUrl);
    if (!url.isValid() || url.host().isEmpty()) {
        co_return false;
    }
    const bool tls = url.scheme() == u"https"_s;
    std::unique_ptr<QTcpSocket> socket =
        tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy); // straight to the server, whatever the system says
    const quint16 port = static_cast<quint16>(url.port(tls ? 443 : 80));
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket.get());
        ssl->connectToHostEncrypted(url.host(), port);
        if (!co_await qCoro(socket.get()).waitForConnected(connectLimit)) {
            socket->abort();
            co_return false;
        }
        if (!ssl->isEncrypted() && !co_await qCoro(ssl, &QSslSocket::encrypted, requestLimit)) {
            socket->abort();
            co_return false;
        }
    } else {
        socket->connectToHost(url.host(), port);
        if (!co_await qCoro(socket.get()).waitForConnected(connectLimit)) {
            socket->abort();
            co_return false;
        }
    }
    const QByteArray hostHeader =
        url.port() > 0 ? url.host().toUtf8() + ':' + QByteArray::number(url.port()) : url.host().toUtf8();
    socket->write("GET " + url.path().toUtf8() + "/healthz HTTP/1.1\r\nHost: " + hostHeader +
                  "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
    const int status = co_await statusOfAnswer(socket.get(), requestLimit, receiveLimit);
    socket->abort();
    co_return status == 200;
}

QCoro::Task<QString> LocalBackend::localAdminLink() const {
    if (!co_await _healthy()) {
        try {
            // The conditions run in order, so nothing is launched without an existing engine file.
            // If one fails, the probing loop is skipped and the link is built at once.
            if (!_engineExe.isEmpty() && QFileInfo(_engineExe).isFile() &&
                startDetached(_engineExe, {u"--backend-only"_s, u"--port=%1"_s.arg(enginePort())},
                              QFileInfo(_engineExe).absolutePath())) {
                // Each round probes before it pauses, so a server that is already up costs no
                // pause. When the tries run out, control simply goes on to the link.
                for (int i = 0; i < healthTries; ++i) {
                    if (co_await _healthy()) {
                        break;
                    }
                    co_await QCoro::sleepFor(healthPause);
                }
            }
        } catch (...) {
            // The link is given all the same; the browser then shows that nothing answers.
        }
    }
    if (!_keyFolder.isEmpty()) {
        QFile file(QDir(_keyFolder).filePath(u"admin_local_key.txt"_s));
        // Read after the start attempt, so a file that appears while the engine starts is still
        // found. A missing, unreadable or blank file leads to the plain admin page, and trimming
        // removes a final line break that would otherwise end up in the link.
        if (file.open(QIODevice::ReadOnly)) {
            const QString key = QString::fromUtf8(file.read(4096)).trimmed();
            if (!key.isEmpty()) {
                co_return _backendUrl + u"/admin/local-login?key="_s + key;
            }
        }
    }
    co_return _backendUrl + u"/admin"_s;
}

} // namespace quorvia
