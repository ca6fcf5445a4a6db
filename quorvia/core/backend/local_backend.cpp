/*
 * Finds out whether the account server answers, starts the engine if it does not, and builds the
 * link to its admin page. localAdminLink leads: it calls _healthy, which opens a fresh socket for
 * each probe and lets statusOfAnswer read the status line. If the probe fails, the engine is
 * launched through startDetached and probed again until it answers or the tries run out. Only then
 * is the key file read, and a link is returned whether or not the server came up.
 */
#include "quorvia/core/backend/local_backend.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QCoroSignal>
#include <QCoroTimer>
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

// Reads until the peer closes or the head of the answer is complete; gives the status code.
QCoro::Task<int> statusOfAnswer(QTcpSocket* socket, std::chrono::milliseconds limit) {
    QByteArray head;
    // Only the first line is needed, so reading stops at the first line break; the size cap ends
    // the loop if none comes.
    while (head.size() < 16 * 1024) {
        const qsizetype end = head.indexOf("\r\n");
        if (end >= 0) {
            const QList<QByteArray> parts = head.left(end).split(' ');
            bool ok = false;
            // "HTTP/1.1 200 OK" splits into three parts and gives 200. Any other protocol, or a
            // status that is not a number, gives 0.
            const int status = parts.size() >= 2 && parts[0].startsWith("HTTP/1.") ? parts[1].toInt(&ok) : 0;
            co_return ok ? status : 0;
        }
        // Bytes already buffered are read without waiting. The limit applies to each wait, not to
        // the whole answer.
        if (socket->bytesAvailable() == 0 && !co_await qCoro(socket).waitForReadyRead(limit)) {
            co_return 0;
        }
        head += socket->readAll();
    }
    co_return 0;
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
        // The handshake may already be finished here, and its signal would then not come again;
        // asking isEncrypted first avoids waiting out the whole limit for it.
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
    // The port is named only when the address spells it out.
    const QByteArray hostHeader =
        url.port() > 0 ? url.host().toUtf8() + ':' + QByteArray::number(url.port()) : url.host().toUtf8();
    // "Connection: close" makes the server end the connection after the body, which is what lets
    // the loop below finish.
    socket->write("GET " + url.path().toUtf8() + "/healthz HTTP/1.1\r\nHost: " + hostHeader +
                  "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
    const int status = co_await statusOfAnswer(socket.get(), requestLimit);
    // The body is read to its end (the server closes after it) and dropped, then so is the socket.
    qint64 drained = 0;
    // Skipped when no status was read. The cap and the limit on each wait keep a long or stalled
    // body from holding up the probe, and neither changes the result.
    while (status != 0 && socket->state() == QAbstractSocket::ConnectedState && drained < 64 * 1024) {
        if (socket->bytesAvailable() == 0 && !co_await qCoro(socket.get()).waitForReadyRead(requestLimit)) {
            break;
        }
        drained += socket->readAll().size();
    }
    socket->abort();
    // Only 200 counts as healthy; a redirect or an error status does not.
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
