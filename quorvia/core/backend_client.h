#pragma once

// The account server's request layer: one HTTP/JSON call per `HttpBackendApi::request`, every
// outcome folded into a `BackendResult`, plus the lenient field readers that every decoder of
// server records uses and the English texts of the server's error codes.

#include "quorvia/core/json.h"

#include <QString>
#include <QStringView>
#include <qcorotask.h>

#include <chrono>
#include <optional>
#include <span>

namespace quorvia {

// The answer of one account-server call. Built once, never changed.
class BackendResult {
public:
    BackendResult() : BackendResult(0, Json::object(), false) {}
    BackendResult(int statusCode, Json data, bool networkError);

    // No answer arrived: unreachable, refused, TLS failure, a time limit, malformed UTF-8.
    static BackendResult networkFailure();
    // An answer that is not JSON at all (withText) or JSON that is not an object.
    static BackendResult badResponse(int statusCode, bool withText);
    // No session token and no way to get one.
    static BackendResult noSession();

    int statusCode() const { return _statusCode; }
    // Always a JSON object.
    const Json& data() const { return _data; }
    bool networkError() const { return _networkError; }

    // True only for the JSON boolean true in "ok"; the HTTP status is not consulted.
    bool ok() const;
    // "code" as text; when absent "network" for a network failure, else empty.
    QString code() const;
    // "error" as text, or empty.
    QString error() const;
    // The text to show the user, in the current UI language.
    QString message() const;
    // The member `key` when it is a JSON object.
    std::optional<Json> map(std::string_view key) const;

private:
    int _statusCode;
    Json _data;
    bool _networkError;
};

// One call per request, each with its own network client that is dropped afterwards, so no
// connection is reused. Requests always go direct, whatever proxy the system names.
class HttpBackendApi {
public:
    // `baseUrl`: scheme and host (and port) without a trailing slash.
    explicit HttpBackendApi(QString baseUrl);

    const QString& baseUrl() const { return _baseUrl; }

    // `path` (with its query) is appended to the base URL unchanged. Connecting, waiting for the
    // response head and reading the body each get the full `timeout`. A body over
    // kMaxBodyBytes or nested deeper than kMaxJsonDepth counts as unreadable. Never throws.
    // The task does not touch this object after it starts, so it may outlive it.
    QCoro::Task<BackendResult> request(QString method, QString path, std::optional<Json> body = std::nullopt,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(8),
                                       QString token = {}) const;

    static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;
    static constexpr int kMaxJsonDepth = 64;

private:
    QString _baseUrl;
};

// English texts of the server's error codes (the Persian text is the server's own "error").
struct ErrorText {
    QStringView code;
    QStringView english;
};
extern const std::span<const ErrorText> kErrorTexts;
// The English text of `code`, or a null QString when the code is not in the table.
QString errorTextFor(QStringView code);

// Lenient readers: an absent (null) or ill-typed value takes the fallback; they never throw.
namespace json_read {

// The member `key` of `object`, or null when `object` is not an object or lacks it.
const Json& _at(const Json& object, std::string_view key);

// The value's text form: texts as they are, numbers and booleans as written; null → fallback.
QString _str(const Json& value, const QString& fallback = {});
// Numbers truncated toward zero (saturating); other values' text form parsed as an integer.
qint64 _int(const Json& value, qint64 fallback = 0);
// Numbers as they are; other values' text form parsed. 0 for anything else or non-finite.
double _dbl(const Json& value);
// A text value trimmed; anything else (numbers included) gives the empty text.
QString _text(const Json& value);
// Numbers truncated toward zero; texts trimmed and parsed; anything else nothing.
std::optional<qint64> _optInt(const Json& value);
// True when the text holds a character from U+0600 to U+06FF.
bool _hasArabicScript(QStringView text);

} // namespace json_read

} // namespace quorvia
