/*
 * Wraps OpenSSL's random, key derivation, hash and compare calls for QByteArray and QString.
 * Random text is built on randomBytes, so a failing random source also ends randomToken and
 * randomDigits with an exception. No state is kept between calls.
 */
#include "tools/account_server/crypto_util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace accountserver::crypto {

QByteArray randomBytes(int count) {
    QByteArray out(count, '\0');
    // A count of 0 returns an empty array. On failure the zero-filled buffer must not pass for
    // random bytes, hence the exception.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        throw std::runtime_error("random source failed");
    }
    return out;
}

namespace {
// alphabetSize must lie in 1 to 256, as one byte picks one sign. With 10 digits the limit is 250:
// byte 137 gives '7', while 250 to 255 are dropped because they would favour '0' to '5'.
QString randomFrom(const char* alphabet, int alphabetSize, int length) {
    // Rejection sampling keeps every sign equally likely.
    const int limit = 256 - (256 % alphabetSize);
    QString out;
    out.reserve(length);
    while (out.size() < length) {
        // Rejected bytes leave the text short, and a further round fills the gap.
        const QByteArray bytes = randomBytes(length);
        for (char c : bytes) {
            const int v = static_cast<unsigned char>(c);
            if (v < limit && out.size() < length) {
                out.append(QLatin1Char(alphabet[v % alphabetSize]));
            }
        }
    }
    return out;
}
} // namespace

QString randomToken(int length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    // 64 leaves out the array's terminating zero. It divides 256 evenly, so no byte is rejected.
    return randomFrom(kAlphabet, 64, length);
}

QString randomDigits(int length) {
    return randomFrom("0123456789", 10, length);
}

QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations) {
    QByteArray out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("key derivation failed");
    }
    return out;
}

QByteArray sha256(const QByteArray& data) {
    QByteArray out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
           reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    // Room for the largest digest; HMAC reports the real length, 32 here, and the array is cut to
    // it.
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
              reinterpret_cast<unsigned char*>(out.data()), &length)) {
        throw std::runtime_error("hmac failed");
    }
    out.resize(length);
    return out;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    // The compare below reads a.size() bytes from both arrays, so the sizes must match first.
    if (a.size() != b.size()) {
        return false;
    }
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace accountserver::crypto
