#pragma once

#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <chrono>
#include <functional>

namespace quorvia {

// Starts a program detached from the client (it outlives it, its output is not read). Gives
// false when it could not be started.
using DetachedStarter =
    std::function<bool(const QString& program, const QStringList& args, const QString& workDir)>;

// The link to the local admin panel: when the account server's base URL names this machine, the
// engine can serve the server in its backend-only mode and leaves an admin key in the data folder.
// Contract: nothing here throws; every failure gives a weaker link.
class LocalBackend {
public:
    // `engineExe`: the engine program beside the client; `keyFolder`: where admin_local_key.txt
    // lies (empty: no key is read).
    LocalBackend(QString backendUrl, QString engineExe, QString keyFolder);

    // The base URL's host is 127.0.0.1, localhost or ::1.
    bool isLoopbackUrl() const;
    // One direct GET of /healthz: true only for HTTP 200 within the time limits. It ends as soon
    // as the answer is complete, and closes the connection.
    QCoro::Task<bool> _healthy() const;
    // Starts the engine in backend-only mode when the server does not answer, waits for it, and
    // gives the panel's link: with the local key when one is found, else the panel's sign-in page.
    QCoro::Task<QString> localAdminLink() const;

    // The port the engine is given: the URL's, or 80 when it names none.
    int enginePort() const;

    int healthTries = 28;
    std::chrono::milliseconds healthPause{250};
    std::chrono::milliseconds connectLimit{800};
    std::chrono::milliseconds requestLimit{2000}; // until the answer's head is in
    std::chrono::milliseconds receiveLimit{2000}; // then until its body is
    DetachedStarter startDetached; // default: QProcess::startDetached

private:
    QString _backendUrl;
    QString _engineExe;
    QString _keyFolder;
};

} // namespace quorvia
