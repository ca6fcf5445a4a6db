// AES-256-GCM with OpenSSL for the Linux protector; the Windows build needs no OpenSSL.
#include "quorvia/platform/data_protector.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// Binds each sealed value to its use, so a blob sealed for something else does not open here.
const QByteArray kAssociatedData = QByteArrayLiteral("zentrel device secret");

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Frees the context on every return path. The pointer is null when allocation fails, so callers
// test it before use.
CipherCtx newCtx() {
    return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

} // namespace

// Encrypts the UTF-8 bytes; a key of the wrong length or any OpenSSL failure gives nullopt. For
// "abc", 12 + 3 + 16 = 31 bytes become 44 Base64 characters after the prefix.
std::optional<QString> gcmSeal(const QByteArray& key, const QString& plain) {
    if (key.size() != kKeyBytes) {
        return std::nullopt;
    }
    const QByteArray text = plain.toUtf8();
    // GCM breaks down when a nonce repeats under one key, so each call draws a new one. Sealing
    // the same text twice therefore gives different results.
    QByteArray nonce(kNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceBytes) != 1) {
        return std::nullopt;
    }
    CipherCtx ctx = newCtx();
    int len = 0;
    QByteArray sealed(text.size() + kTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // The null output buffer marks the first update as associated data, which must go in before
    // the text. The second update overwrites len with the ciphertext length.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(kAssociatedData), int(kAssociatedData.size())) !=
            1 ||
        EVP_EncryptUpdate(ctx.get(), out, &len, bytes(text), int(text.size())) != 1) {
        return std::nullopt;
    }
    int total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), out + total, &len) != 1) {
        return std::nullopt;
    }
    total += len;
    // The tag exists only after the final step; it goes directly behind the ciphertext, into the
    // 16 bytes reserved above.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + total) != 1) {
        return std::nullopt;
    }
    sealed.resize(total + kTagBytes);
    return QLatin1StringView(kGcmScheme) + QString::fromLatin1((nonce + sealed).toBase64());
}

std::optional<QString> gcmOpen(const QByteArray& key, const QString& stored) {
    const QLatin1StringView scheme(kGcmScheme);
    if (key.size() != kKeyBytes || !stored.startsWith(scheme)) {
        return std::nullopt;
    }
    // Strict decoding rejects foreign characters instead of skipping them.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(scheme.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // 28 bytes is the shortest valid blob: nonce and tag around an empty text. This also keeps the
    // ciphertext length below from going negative.
    if (!decoded || decoded.decoded.size() < kNonceBytes + kTagBytes) {
        return std::nullopt;
    }
    const QByteArray& blob = decoded.decoded;
    const QByteArray nonce = blob.left(kNonceBytes);
    const QByteArray cipher = blob.mid(kNonceBytes, blob.size() - kNonceBytes - kTagBytes);
    QByteArray tag = blob.right(kTagBytes);
    CipherCtx ctx = newCtx();
    int len = 0;
    // The spare byte keeps the buffer non-empty for an empty ciphertext.
    QByteArray plain(cipher.size() + 1, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // The same associated data as in gcmSeal is required, or the tag check fails.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(kAssociatedData), int(kAssociatedData.size())) !=
            1 ||
        EVP_DecryptUpdate(ctx.get(), out, &len, bytes(cipher), int(cipher.size())) != 1) {
        return std::nullopt;
    }
    // The decrypted bytes are unverified until the final step has compared the tag, so the tag is
    // set first and nothing is returned before that succeeds.
    int total = len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1) {
        return std::nullopt; // wrong key or altered blob
    }
    total += len;
    plain.resize(total);
    return QString::fromUtf8(plain);
}

} // namespace quorvia
