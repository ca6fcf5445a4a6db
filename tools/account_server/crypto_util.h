#pragma once

#include <QByteArray>
#include <QString>

namespace accountserver::crypto {

// Bytes from OpenSSL's secure random source.
QByteArray randomBytes(int count);
// A random text of `length` signs from [A-Za-z0-9_-], for ids and tokens.
QString randomToken(int length);
// A random decimal text of `length` digits.
QString randomDigits(int length);
// PBKDF2-HMAC-SHA256 with a 32-byte result.
QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations);
QByteArray sha256(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
// Compares without an early exit, so the time taken does not reveal the common prefix.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace accountserver::crypto
