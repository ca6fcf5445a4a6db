// Linux: AES-256-GCM under a per-user random key kept in the Secret Service, or in a 0600 key file
// in the data folder when no secret service answers in time.
#include "quorvia/platform/data_protector.h"
#include "quorvia/platform/file_io.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <openssl/rand.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

constexpr int kKeyBytes = 32;

QByteArray newKey() {
    QByteArray key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) {
        return {};
    }
    return key;
}

QByteArray decodeKey(const QByteArray& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == kKeyBytes ? decoded.decoded : QByteArray();
}

enum class KeychainAnswer { found, notFound, unavailable };

class SecretServiceProtector : public DataProtector {
public:
    SecretServiceProtector(QString dataDir, DataProtectorOptions options)
        : _keyFile(QDir(dataDir).filePath(options.keyFileName)), _options(std::move(options)) {}

    bool ready() const override { return !_key.isEmpty(); }

    std::optional<QString> protect(const QString& plain) const override {
        if (!ready()) {
            return std::nullopt;
        }
        return gcmSeal(_key, plain);
    }

    std::optional<QString> unprotect(const QString& stored) const override {
        if (!ready()) {
            return std::nullopt;
        }
        return gcmOpen(_key, stored);
    }

    QCoro::Task<void> prepare() override {
        if (ready()) {
            co_return;
        }
        if (!_options.keyFileOnly) {
            QByteArray key;
            const KeychainAnswer answer = co_await _readKeychain(key);
            if (answer == KeychainAnswer::found) {
                _key = key;
                co_return;
            }
            if (answer == KeychainAnswer::notFound) {
                // The service answers but holds no key yet: move a key file of an earlier run
                // into it, or make a new key.
                key = _readKeyFile();
                const bool fromFile = !key.isEmpty();
                if (!fromFile) {
                    key = newKey();
                }
                if (key.isEmpty()) {
                    co_return;
                }
                if (co_await _writeKeychain(key)) {
                    _key = key;
                    if (fromFile) {
                        QFile::remove(_keyFile);
                    }
                    co_return;
                }
                if (fromFile || writeFileAtomically(_keyFile, key.toBase64(), FilePrivacy::ownerOnly)) {
                    _key = key;
                }
                co_return;
            }
        }
        QByteArray key = _readKeyFile();
        if (key.isEmpty()) {
            key = newKey();
            if (key.isEmpty() || !writeFileAtomically(_keyFile, key.toBase64(), FilePrivacy::ownerOnly)) {
                co_return; // no protection available: nothing secret gets stored
            }
        }
        _key = key;
    }

private:
    QByteArray _readKeyFile() const {
        QFile file(_keyFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return decodeKey(file.read(1024));
    }

    // Waits for a keychain job for at most the configured time. A job that does not end in time
    // is left to delete itself when it ends, or with this protector.
    QCoro::Task<bool> _finished(QKeychain::Job* job) {
        job->setAutoDelete(false);
        job->start();
        const auto done = co_await qCoro(job, &QKeychain::Job::finished,
                                         std::chrono::milliseconds(_options.keychainTimeoutMs));
        if (!done) {
            job->setAutoDelete(true);
            co_return false;
        }
        job->deleteLater();
        co_return true;
    }

    QCoro::Task<KeychainAnswer> _readKeychain(QByteArray& key) {
        auto* job = new QKeychain::ReadPasswordJob(_options.keychainService, &_jobs);
        job->setKey(_options.keychainKey);
        if (!co_await _finished(job)) {
            co_return KeychainAnswer::unavailable;
        }
        if (job->error() == QKeychain::EntryNotFound) {
            co_return KeychainAnswer::notFound;
        }
        if (job->error() != QKeychain::NoError) {
            co_return KeychainAnswer::unavailable;
        }
        key = decodeKey(job->textData().toLatin1());
        // A damaged entry is replaced like a missing one.
        co_return key.isEmpty() ? KeychainAnswer::notFound : KeychainAnswer::found;
    }

    QCoro::Task<bool> _writeKeychain(QByteArray key) {
        auto* job = new QKeychain::WritePasswordJob(_options.keychainService, &_jobs);
        job->setKey(_options.keychainKey);
        job->setTextData(QString::fromLatin1(key.toBase64()));
        if (!co_await _finished(job)) {
            co_return false;
        }
        co_return job->error() == QKeychain::NoError;
    }

    QString _keyFile;
    DataProtectorOptions _options;
    QByteArray _key;
    QObject _jobs; // parent of keychain jobs still running
};

} // namespace

std::unique_ptr<DataProtector> createDataProtector(QString dataDir, DataProtectorOptions options) {
    return std::make_unique<SecretServiceProtector>(std::move(dataDir), std::move(options));
}

} // namespace quorvia
