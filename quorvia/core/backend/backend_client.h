#pragma once

// core/backend: the account server's protocol: the request layer, the records decoded from its
// answers (configuration, user state, permits, commerce) and the local validation rules.

// The account server's request layer: one HTTP/JSON call per `HttpBackendApi::request`, every
// outcome folded into a `BackendResult`, and the English texts of the server's error codes.

#include "quorvia/base/json.h"
#include "quorvia/base/json_read.h"

#include <QByteArray>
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
    // response head and reading the body each get the full `timeout`; with `within`, the whole
    // request is also abandoned (its connection dropped) once that much time has passed. A body
    // over kMaxBodyBytes or nested deeper than kMaxJsonDepth counts as unreadable. Never throws.
    // The task does not touch this object after it starts, so it may outlive it.
    QCoro::Task<BackendResult> request(QString method, QString path, std::optional<Json> body = std::nullopt,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(8),
                                       QString token = {},
                                       std::optional<std::chrono::milliseconds> within = std::nullopt) const;

    // Requests of every HttpBackendApi whose tasks have not ended yet. A teardown that destroys
    // the objects awaiting them waits for zero first, so that no task resumes into freed memory.
    static int requestsInFlight();

    static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;
    static constexpr int kMaxJsonDepth = 64;

private:
    QString _baseUrl;
};

// The result of an answer that arrived whole: the HTTP status and the body. Malformed UTF-8
// counts as no answer; text that is not JSON (or over parseJson's limits) and JSON that is not an
// object are unreadable; a JSON object is the data, whatever the status.
BackendResult classifyAnswer(int statusCode, const QByteArray& body);

// English texts of the server's error codes (the Persian text is the server's own "error").
struct ErrorText {
    QStringView code;
    QStringView english;
};
extern const std::span<const ErrorText> kErrorTexts;
// The English text of `code`, or a null QString when the code is not in the table.
QString errorTextFor(QStringView code);


} // namespace quorvia
