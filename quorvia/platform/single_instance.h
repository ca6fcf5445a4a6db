#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <chrono>
#include <memory>

class QLocalServer;

namespace quorvia {

// One client per user. The first start takes a lock file in the data folder and listens on a
// per-user local socket (a named pipe on Windows); a later start finds the lock taken, hands its
// arguments to the running client over the socket and is told to exit. A lock left by a client
// that crashed is stale (its process is gone) and is taken over.
//
// Contract: claim() is called once, before the window exists. After `primary` the object must
// live as long as the client: it holds the lock and serves later starts, emitting activated()
// for each one. Never throws.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,   // this process is the client; the lock is held
        secondary, // another client runs and took the arguments: exit now
        failed,    // neither: the lock is held but nobody answers (or it cannot be made)
    };

    // `dataDir`: the per-user data folder (it holds the lock file, and names the socket).
    explicit SingleInstance(QString dataDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // How long a later start keeps trying to reach the running client, which may still be
    // starting and not yet listening.
    std::chrono::milliseconds handOverLimit{3000};

    QCoro::Task<Role> claim(QStringList arguments);

    QString lockPath() const;
    QString serverName() const { return _serverName; }

Q_SIGNALS:
    // A later start handed over its arguments (without the program name).
    void activated(QStringList arguments);

private:
    QCoro::Task<bool> _handOver(QStringList arguments);
    bool _listen();
    void _serveNext();

    QString _dataDir;
    QString _serverName;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
};

// The local socket's name for a data folder: per user and per data folder. Posix: a socket
// file in the user's runtime folder (XDG_RUNTIME_DIR, else the data folder itself); Windows: a
// pipe name. Chosen per platform.
QString singleInstanceServerName(const QString& dataDir);

} // namespace quorvia
