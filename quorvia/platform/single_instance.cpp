#include "quorvia/platform/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <qcorolocalsocket.h>
#include <qcorotimer.h>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

const QByteArray kAccepted = "shown\n";
constexpr qsizetype kMaxMessage = 64 * 1024; // a command line, not a file
constexpr std::chrono::milliseconds kRetryPause{100};
constexpr std::chrono::milliseconds kStepLimit{1000};

QByteArray encodeArguments(const QStringList& arguments) {
    return QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QStringList> decodeArguments(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        return std::nullopt;
    }
    QStringList arguments;
    for (const QJsonValue& value : doc.array()) {
        if (!value.isString()) {
            return std::nullopt;
        }
        arguments << value.toString();
    }
    return arguments;
}

} // namespace

SingleInstance::SingleInstance(QString dataDir, QObject* parent)
    : QObject(parent), _dataDir(std::move(dataDir)), _serverName(singleInstanceServerName(_dataDir)) {}

SingleInstance::~SingleInstance() {
    if (_server) {
        _server->close(); // removes the socket file before the lock goes
    }
}

QString SingleInstance::lockPath() const {
    return QDir(_dataDir).filePath(u"zentrel.lock"_s);
}

QCoro::Task<SingleInstance::Role> SingleInstance::claim(QStringList arguments) {
    QPointer self(this);
    QDir().mkpath(_dataDir);
    _lock = std::make_unique<QLockFile>(lockPath());
    // Held for the whole life of the client: never stale by age, only when its process is gone.
    _lock->setStaleLockTime(std::chrono::milliseconds(0));
    QElapsedTimer waited;
    waited.start();
    while (true) {
        if (_lock->tryLock(0)) {
            co_return _listen() ? Role::primary : Role::failed;
        }
        if (_lock->error() != QLockFile::LockFailedError) {
            qWarning("single instance: cannot take %s", qPrintable(lockPath()));
            co_return Role::failed;
        }
        if (co_await _handOver(arguments)) {
            co_return Role::secondary;
        }
        if (!self) {
            co_return Role::failed;
        }
        // The holder may be starting (not listening yet) or may just have ended.
        if (waited.elapsed() >= handOverLimit.count()) {
            co_return Role::failed;
        }
        co_await QCoro::sleepFor(kRetryPause);
        if (!self) {
            co_return Role::failed;
        }
    }
}

QCoro::Task<bool> SingleInstance::_handOver(QStringList arguments) {
    QLocalSocket socket;
    if (!co_await qCoro(socket).connectToServer(_serverName, QIODevice::ReadWrite, kStepLimit)) {
        co_return false;
    }
    socket.write(encodeArguments(arguments));
    QByteArray reply;
    QElapsedTimer waited;
    waited.start();
    while (!reply.contains('\n') && waited.elapsed() < kStepLimit.count()) {
        if (socket.bytesAvailable() == 0 &&
            !co_await qCoro(socket).waitForReadyRead(kStepLimit - std::chrono::milliseconds(waited.elapsed()))) {
            break;
        }
        reply += socket.readAll();
    }
    socket.disconnectFromServer();
    co_return reply.startsWith(kAccepted);
}

bool SingleInstance::_listen() {
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a client that crashed: the lock is ours, so nobody listens on it.
    QLocalServer::removeServer(_serverName);
    if (!_server->listen(_serverName)) {
        qWarning("single instance: cannot listen on %s: %s", qPrintable(_serverName),
                 qPrintable(_server->errorString()));
        return false;
    }
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_serveNext);
    return true;
}

void SingleInstance::_serveNext() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A start that never finishes its line is dropped.
        QTimer::singleShot(kStepLimit * 2, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage) {
                    socket->abort();
                }
                return;
            }
            const std::optional<QStringList> arguments = decodeArguments(socket->readLine(kMaxMessage));
            if (!arguments) {
                socket->abort();
                return;
            }
            socket->write(kAccepted);
            socket->flush();
            Q_EMIT activated(*arguments);
        });
    }
}

} // namespace quorvia
