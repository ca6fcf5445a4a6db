// Windows: the data-protection API for the current user, never prompting, with application entropy.
#include "quorvia/platform/data_protector.h"

#include <windows.h>

#include <dpapi.h>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// The blob only points into `bytes`, which must outlive it and must not be resized while it is in
// use.
DATA_BLOB blobOf(QByteArray& bytes) {
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(bytes.data());
    return blob;
}

// Leaves key handling to Windows, which ties the sealed data to the current user. No key has to be
// fetched or made, so prepare() does nothing and the object is ready from the start.
class DpapiProtector : public DataProtector {
public:
    explicit DpapiProtector(DataProtectorOptions options) : _entropy(std::move(options.entropy)) {}

    QCoro::Task<void> prepare() override { co_return; }
    bool ready() const override { return true; }

    std::optional<QString> protect(const QString& plain) const override {
        QByteArray text = plain.toUtf8();
        // The blob needs a writable pointer, which the member cannot give in a const method, so a
        // local copy is used.
        QByteArray entropy = _entropy;
        DATA_BLOB in = blobOf(text);
        DATA_BLOB salt = blobOf(entropy);
        DATA_BLOB out{};
        // The flag makes the call fail where it would otherwise show a prompt.
        if (!CryptProtectData(&in, L"zentrel", &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            return std::nullopt;
        }
        const QByteArray sealed(reinterpret_cast<const char*>(out.pbData),
                                static_cast<qsizetype>(out.cbData));
        // Windows allocated this buffer and the caller must free it, which is possible now that
        // `sealed` holds a copy.
        LocalFree(out.pbData);
        return QLatin1StringView(kDpapiScheme) + QString::fromLatin1(sealed.toBase64());
    }

    std::optional<QString> unprotect(const QString& stored) const override {
        const QLatin1StringView scheme(kDpapiScheme);
        // Text without the prefix that protect() writes was not sealed by this scheme and is
        // refused before any decoding.
        if (!stored.startsWith(scheme)) {
            return std::nullopt;
        }
        auto decoded = QByteArray::fromBase64Encoding(stored.mid(scheme.size()).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return std::nullopt;
        }
        // The entropy must equal the one used for sealing, or decryption fails.
        QByteArray entropy = _entropy;
        DATA_BLOB in = blobOf(decoded.decoded);
        DATA_BLOB salt = blobOf(entropy);
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            return std::nullopt; // another user's or machine's blob, or damaged
        }
        const QByteArray plain(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
        // The clear text is wiped before the buffer goes back to the heap; unlike a plain memset,
        // this call is not optimised away.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return QString::fromUtf8(plain);
    }

private:
    QByteArray _entropy;
};

} // namespace

std::unique_ptr<DataProtector> createDataProtector(QString, DataProtectorOptions options) {
    return std::make_unique<DpapiProtector>(std::move(options));
}

} // namespace quorvia
