/*
 * Runs the account server: start() builds a ServerCore on the backend folder and an HttpListener
 * that passes requests to it, and keeps the pair only once both work. Options wait in members
 * until start() hands them over; the captcha hook and the key-derivation rate also reach a core
 * that already runs. Without a core, the calls that need one do nothing or return false or an
 * empty text. The last function belongs to ServerCore and loads or makes the admin key.
 */
#include "tools/account_server/account_server.h"

#include "tools/account_server/crypto_util.h"
#include "tools/account_server/http_listener.h"
#include "tools/account_server/server_core.h"

#include "quorvia/platform/file_io.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace accountserver {

AccountServer::AccountServer(QString quorviaDataDir, QObject* parent)
    : QObject(parent), _dataDir(std::move(quorviaDataDir)),
      _clock([] { return QDateTime::currentDateTimeUtc(); }) {} // UTC: no time-zone file read per call

AccountServer::~AccountServer() = default;

void AccountServer::setClock(std::function<QDateTime()> clock) {
    _clock = std::move(clock);
}

void AccountServer::setKdfIterations(int iterations) {
    _kdfIterations = std::max(1, iterations);
}

void AccountServer::setKdfPerSecond(int perSecond) {
    _kdfPerSecond = std::max(1, perSecond);
    if (_core) {
        _core->setKdfPerSecond(_kdfPerSecond);
    }
}

void AccountServer::prune() {
    if (_core) {
        _core->prune();
    }
}

void AccountServer::setCaptchaHook(std::function<void(const QString&, const QString&)> hook) {
    _captchaHook = std::move(hook);
    if (_core) {
        _core->setCaptchaHook(_captchaHook);
    }
}

void AccountServer::setSeedDemoData(bool seed) {
    _seed = seed;
}

QString AccountServer::backendFolder() const {
    return QDir(_dataDir).filePath(u"backend"_s);
}

// A failed start leaves _core and _listener null, so it can be tried again; after a success a
// further call fails.
bool AccountServer::start(quint16 port) {
    if (_listener) {
        _error = u"already started"_s;
        return false;
    }
    auto core = std::make_unique<ServerCore>(backendFolder(), _clock, _kdfIterations);
    if (!core->open(_seed, &_error)) {
        return false;
    }
    core->setCaptchaHook(_captchaHook);
    core->setKdfPerSecond(_kdfPerSecond);
    // Moving the unique_ptr into _core does not move the object, so this pointer stays valid. The
    // core must outlive the listener: it is declared first both here and in the class, so it is
    // destroyed last.
    ServerCore* raw = core.get();
    auto listener = std::make_unique<HttpListener>(
        [raw](const HttpRequest& r, HttpListener::Responder respond) { raw->handle(r, std::move(respond)); });
    listener->limits = _limits;
    if (!listener->listen(QHostAddress::LocalHost, port)) {
        _error = listener->errorString();
        return false;
    }
    // With port 0 the real number exists only after listen(), so the core learns it here, before
    // the seeding.
    core->setPort(listener->port());
    if (!core->seedIfPending(&_error)) {
        return false;
    }
    _core = std::move(core);
    _listener = std::move(listener);
    _error.clear();
    return true;
}

quint16 AccountServer::port() const {
    return _listener ? _listener->port() : 0;
}

int AccountServer::openConnections() const {
    return _listener ? _listener->openConnections() : 0;
}

QString AccountServer::errorString() const {
    return _error;
}

QString AccountServer::baseUrl() const {
    return _core ? _core->baseUrl() : QString();
}

bool AccountServer::setSetting(const QString& key, const QString& jsonValue) {
    return _core && _core->setSettingJson(key, jsonValue);
}

bool AccountServer::setProxies(const quorvia::Json& list) {
    return _core && _core->replaceProxies(list);
}

// The key that opens the admin panel from this machine: made once, kept owner-only, and only
// its hash stays in memory.
void ServerCore::_writeAdminKey() {
    const QString path = QDir(_backendDir).filePath(u"admin_local_key.txt"_s);
    QFile file(path);
    QByteArray key;
    if (file.open(QIODevice::ReadOnly)) {
        key = file.read(256).trimmed();
        file.close();
    }
    // A missing file leaves the key empty and lands here too. The newline written after a new key
    // is trimmed at the next read, so the hash stays the same.
    if (key.size() < 16) {
        key = crypto::randomToken(40).toLatin1();
        if (!quorvia::writeFileAtomically(path, key + '\n', quorvia::FilePrivacy::ownerOnly)) {
            throw DatabaseError("cannot write the admin key file");
        }
    }
    _adminKeyHash = crypto::sha256(key);
}

} // namespace accountserver
