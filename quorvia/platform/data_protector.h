#pragma once

#include <QByteArray>
#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>

namespace quorvia {

// Keeps small secrets (device secrets) in a form that only this user on this machine can read.
// Stored form: a short scheme prefix ("dp1:" for the Windows data-protection API, "gcm1:" for
// AES-256-GCM under a per-user key) followed by Base64.
// Contract: prepare() completes within a bounded time and never throws; until it has completed,
// or when no protection is available, protect() gives nothing. unprotect() gives nothing for a
// value it cannot open (another user's or machine's, damaged, another scheme), never throws.
class DataProtector {
public:
    virtual ~DataProtector() = default;

    virtual QCoro::Task<void> prepare() = 0;
    virtual bool ready() const = 0;
    virtual std::optional<QString> protect(const QString& plain) const = 0;
    virtual std::optional<QString> unprotect(const QString& stored) const = 0;
};

// True when the text starts with the prefix of any protection scheme, of any platform.
bool isProtectedForm(const QString& text);

inline constexpr auto kDpapiScheme = "dp1:";
inline constexpr auto kGcmScheme = "gcm1:";

struct DataProtectorOptions {
    // Where the key lives in the Secret Service (Linux).
    QString keychainService = QStringLiteral("zentrel");
    QString keychainKey = QStringLiteral("device-secrets-key");
    // Each keychain call is bounded: without a session bus it can fail slowly or hang.
    int keychainTimeoutMs = 2500;
    // The fallback key file in the data folder, mode 0600 (Linux).
    QString keyFileName = QStringLiteral("secrets.key");
    // Optional entropy mixed into the Windows protection, so that other programs of the same user
    // cannot open the blob by a plain call.
    QByteArray entropy = QByteArrayLiteral("zentrel-device-secrets-v1");
    // Skips the Secret Service and uses the key file at once (Linux).
    bool keyFileOnly = false;
};

// The protector of this operating system; `dataDir` holds the fallback key file.
std::unique_ptr<DataProtector> createDataProtector(QString dataDir, DataProtectorOptions options = {});

// AES-256-GCM with a 32-byte key, as the Linux protector uses it: "gcm1:" + Base64(nonce(12) |
// ciphertext | tag(16)). Exposed for tests and for the protector's own use; not built on Windows.
std::optional<QString> gcmSeal(const QByteArray& key, const QString& plain);
std::optional<QString> gcmOpen(const QByteArray& key, const QString& stored);

} // namespace quorvia
