/*
 * Sends a JSON request over HTTP and turns whatever comes back, including silence or an unreadable
 * body, into a BackendResult. HttpBackendApi::request builds the address and the body and hands
 * them to sendRequest, which runs the exchange under time and size limits and passes a finished
 * answer to classifyAnswer. Failures found on this side are given "ok" and "code" fields like
 * those of a server answer, so callers read both in the same way. When the language is not
 * Persian, message() can find an English text for the code in kErrorTable. The calls share one
 * count of running requests.
 */
#include "quorvia/core/backend/backend_client.h"

#include "quorvia/core/state/l10n.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <qcoronetworkreply.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

const QString kNoAnswerFa = u"ارتباط با سرور برقرار نشد."_s;
const QString kUnreadableFa = u"پاسخ سرور خوانا نبود."_s;

constexpr std::array kErrorTable{
    ErrorText{u"network", u"Couldn't reach the server. Check your internet connection."},
    ErrorText{u"bad_response", u"The server sent an unreadable answer."},
    ErrorText{u"no_session", u"Please sign in first."},
    ErrorText{u"bad_session", u"Your session has expired. Please sign in again."},
    ErrorText{u"invalid_gmail", u"Please enter a valid Gmail address ending in @gmail.com."},
    ErrorText{u"invalid_device", u"This device could not be registered."},
    ErrorText{u"bad_device_secret", u"This device is registered to this account with another key. Sign in "
                                    u"with your username and password."},
    ErrorText{u"invalid_username", u"Usernames are 3 to 24 characters: English letters, digits, dot or "
                                   u"underscore, starting with a letter."},
    ErrorText{u"weak_password",
              u"Choose a stronger password: 6 to 128 characters, not the username and not a common one."},
    ErrorText{u"username_taken", u"This username is already taken. Choose another one."},
    ErrorText{u"bad_credentials", u"The username or password is wrong."},
    ErrorText{u"captcha_required", u"To continue, also type the digits shown in the picture."},
    ErrorText{u"captcha_wrong", u"Those digits did not match. Type the digits from the new picture."},
    ErrorText{u"bad_password", u"The current password is wrong."},
    ErrorText{u"password_login_off", u"Signing in with a username and password is not available right now."},
    ErrorText{u"password_required", u"Please sign in with your username and password."},
    ErrorText{u"google_required", u"Please sign in with your username and password."},
    ErrorText{u"device_limit", u"This account is already used on the maximum number of devices."},
    ErrorText{u"device_replaced",
              u"Your account was signed in on another device, so this device was signed out."},
    ErrorText{u"session_revoked", u"This device was signed out by the administrator. Please sign in again."},
    ErrorText{u"otp_invalid", u"The email code is wrong or has expired."},
    ErrorText{u"otp_unavailable", u"Email sign-in is not available right now."},
    ErrorText{u"banned", u"This account has been suspended."},
    ErrorText{u"quota_exceeded",
              u"Today's free time is used up. It refills tomorrow, or get Premium for unlimited use."},
    ErrorText{u"too_many_connections", u"This account has too many simultaneous connections."},
    ErrorText{u"maintenance", u"The service is under maintenance. Please try again later."},
    ErrorText{u"upgrade_required", u"This version is no longer supported. Please update the app."},
    ErrorText{u"rate_limited", u"Too many requests. Please wait a moment."},
    ErrorText{u"ad_required", u"Please watch the ad to connect."},
    ErrorText{u"reward_unavailable", u"Watching ads does not add time."},
    ErrorText{u"connection_closed", u"The connection was closed. Please connect again."},
    ErrorText{u"invalid_coupon", u"This gift code is not valid."},
    ErrorText{u"coupon_used", u"You have already used this gift code."},
    ErrorText{u"payments_off", u"Online payment is not available right now."},
    ErrorText{u"gateway_error", u"The payment gateway is not responding. Try again shortly."},
    ErrorText{u"bank_unavailable",
              u"Bank payment is not available right now. Try again later or use another method."},
    ErrorText{u"below_minimum", u"This amount is below the minimum for bank payment. Choose a bigger plan."},
    ErrorText{u"invalid_plan", u"This plan is not available for purchase."},
    ErrorText{u"plan_not_found", u"This plan is not available for purchase."},
    ErrorText{u"invoice_not_found", u"Invoice not found."},
    ErrorText{u"invalid_tx", u"The transaction ID is not valid."},
    ErrorText{u"tx_used", u"This transaction ID has already been used."},
    ErrorText{u"invalid_message", u"Please write a message first."},
    ErrorText{u"device_unverified",
              u"This device could not be identified. Reinstall the app from the website or get Premium."},
    ErrorText{u"free_unavailable", u"This offer is not available right now."},
    ErrorText{u"free_used_device", u"This device has already used this offer."},
    ErrorText{u"free_used_account", u"This account has already used this offer."},
};

} // namespace

const std::span<const ErrorText> kErrorTexts{kErrorTable};

// A linear search with exact comparison. An unknown code gives a null string, which message()
// recognises with isNull() before it goes on to its generic text.
QString errorTextFor(QStringView code) {
    for (const ErrorText& entry : kErrorTable) {
        if (entry.code == code) {
            return entry.english.toString();
        }
    }
    return {};
}

// ---- BackendResult ----

BackendResult::BackendResult(int statusCode, Json data, bool networkError)
    : _statusCode(statusCode), _data(data.is_object() ? std::move(data) : Json::object()),
      _networkError(networkError) {}

BackendResult BackendResult::networkFailure() {
    return BackendResult(0, Json{{"ok", false}, {"code", "network"}, {"error", toStd(kNoAnswerFa)}}, true);
}

// An answer did arrive, so the status is kept and the network flag stays false. Without the text,
// message() falls back to its unknown-error wording in Persian, while in English it finds the
// "bad_response" entry.
BackendResult BackendResult::badResponse(int statusCode, bool withText) {
    Json data{{"ok", false}, {"code", "bad_response"}};
    if (withText) {
        data["error"] = toStd(kUnreadableFa);
    }
    return BackendResult(statusCode, std::move(data), false);
}

BackendResult BackendResult::noSession() {
    return BackendResult(
        401, Json{{"ok", false}, {"code", "no_session"}, {"error", "ابتدا وارد حساب خود شوید."}}, false);
}

// The HTTP status plays no part: a 200 with an empty object is a failure, and so is "ok": 1,
// because only the JSON value true counts.
bool BackendResult::ok() const {
    if (_networkError) {
        return false;
    }
    const Json& value = json_read::_at(_data, "ok");
    return value.is_boolean() && value.get<bool>();
}

QString BackendResult::code() const {
    const Json& value = json_read::_at(_data, "code");
    if (value.is_null()) {
        return _networkError ? u"network"_s : QString();
    }
    return json_read::_str(value);
}

QString BackendResult::error() const {
    return json_read::_str(json_read::_at(_data, "error"));
}

// In Persian the server's own text comes first. In other languages it is used only when it has no
// Arabic script, else the code is looked up: networkFailure() carries Persian text, so it ends at
// the table's "network" entry.
QString BackendResult::message() const {
    const QString err = error();
    if (AppLocale::instance().isFa()) {
        if (!err.isEmpty()) {
            return err;
        }
        return _networkError ? kNoAnswerFa : u"خطای ناشناخته"_s;
    }
    if (!err.isEmpty() && !json_read::_hasArabicScript(err)) {
        return err;
    }
    const QString known = errorTextFor(code());
    if (!known.isNull()) {
        return known;
    }
    return _networkError ? errorTextFor(u"network") : u"Something went wrong. Please try again."_s;
}

// Hands out a copy, independent of this result. An empty object is still a value; a missing key or
// another type gives nothing.
std::optional<Json> BackendResult::map(std::string_view key) const {
    const Json& value = json_read::_at(_data, key);
    if (value.is_object()) {
        return value;
    }
    return std::nullopt;
}

// ---- HttpBackendApi ----

namespace {

// The coroutine below resumes inside the reply's finished signal, where deleting the reply at once
// would destroy an object that is still emitting. deleteLater waits for the event loop, so the
// thread has to run one.
struct LaterDeleter {
    void operator()(QObject* object) const {
        if (object) {
            object->deleteLater();
        }
    }
};
template <typename T> using LaterPtr = std::unique_ptr<T, LaterDeleter>;

// An HTTP status that Qt reports as an error still is an answer of the server.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError: // 407 from the server itself: no proxy is used
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

// The request body, readable once and never rewound. Qt resends a request by itself when the
// connection ends before a complete answer head (a reset, a cut), although the server may already
// have acted on it; before it does, it rewinds the body, and a body that refuses to rewind makes it
// fail the request instead (ContentReSendError). So one request is never more than one exchange.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes) : _bytes(std::move(bytes)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return _bytes.size() - _read + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return _read >= _bytes.size(); }

protected:
    // Returns -1 at the end, and 0 when nothing was asked for while bytes remain. A body of 10
    // bytes read in steps of 4 gives 4, 4, 2, then -1; an empty body gives -1 at once.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, _bytes.size() - _read);
        if (n <= 0) {
            return _read >= _bytes.size() ? -1 : 0;
        }
        std::memcpy(data, _bytes.constData() + _read, static_cast<size_t>(n));
        _read += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _bytes;
    qint64 _read = 0;
};

bool isStrictUtf8(const QByteArray& bytes) {
    // Stateless makes a character cut off at the end of the bytes an error; otherwise the decoder
    // would keep the half and wait for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // decode() does its work when its result becomes a QString, so this line must stay although
    // the text is unused: without it hasError() would have nothing to report.
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

// A plain int without a lock, so requests have to start and end on one thread.
int requestsRunning = 0;

// Counts a request from its start until its task's frame is gone, which is when its awaiter has
// resumed and run on to its next suspension.
struct RunningRequest {
    RunningRequest() { ++requestsRunning; }
    ~RunningRequest() { --requestsRunning; }
    RunningRequest(const RunningRequest&) = delete;
    RunningRequest& operator=(const RunningRequest&) = delete;
};

// The parameters are taken by value because the coroutine outlives the call that starts it; a
// reference could dangle after the first suspension.
QCoro::Task<BackendResult> sendRequest(QUrl url, QByteArray method, std::optional<QByteArray> body,
                                       std::chrono::milliseconds timeout, QString token,
                                       std::optional<std::chrono::milliseconds> within) {
    const RunningRequest running;
    if (!url.isValid()) {
        co_return BackendResult::networkFailure();
    }
    // Declared first so it is released last: the reply belongs to it.
    LaterPtr<QNetworkAccessManager> client(new QNetworkAccessManager);
    client->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Redirects are followed only within the same scheme, host and port, so the bearer token does
    // not travel to another origin.
    client->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);

    QNetworkRequest request(url);
    // HTTP/1.1 only: one request per connection, and the body guard below is what keeps it to one
    // exchange.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Without this Qt would copy a sequential body into a buffer of its own, which it can rewind,
    // and OneShotBody would no longer prevent a resend. Sending such a device unbuffered needs the
    // Content-Length set below.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setRawHeader("Accept", "application/json");
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    }
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json; charset=utf-8"_s);
    }
    // Also a request without a body carries an (empty) one, so that it cannot be resent either.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body ? body->size() : 0);
    // Qt reads from this device while the request runs, so it is declared before the reply and
    // thus released after it.
    LaterPtr<OneShotBody> upload(new OneShotBody(body.value_or(QByteArray())));

    LaterPtr<QTimer> deadline(new QTimer);
    deadline->setSingleShot(true);
    LaterPtr<QNetworkReply> reply(client->sendCustomRequest(request, method, upload.get()));
    QNetworkReply* raw = reply.get();

    // Three waits, each with the full limit: connecting and sending, the response head, the body.
    enum class Phase { connecting, awaitingHead, readingBody };
    // The reply and the timers live on until the event loop deletes them, when this coroutine's
    // frame may be gone. The handlers therefore share ownership of these values instead of
    // pointing into the frame.
    auto phase = std::make_shared<Phase>(Phase::connecting);
    auto timedOut = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(deadline.get(), &QTimer::timeout, raw, [raw, timedOut] {
        *timedOut = true;
        raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::requestSent, deadline.get(), [timer = deadline.get(), phase] {
        // requestSent can come more than once, for instance after a redirect. Only the first one
        // moves the phase on, so a repeat cannot extend the limit.
        if (*phase == Phase::connecting) {
            *phase = Phase::awaitingHead;
            // start() without an argument reuses the interval set by start(timeout) below. With 10
            // seconds, the three waits together may take up to 30.
            timer->start();
        }
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, deadline.get(),
                     [raw, timer = deadline.get(), phase, tooLarge] {
                         if (*phase != Phase::readingBody) {
                             *phase = Phase::readingBody;
                             timer->start();
                         }
                         const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
                         if (length.isValid() && length.toLongLong() > HttpBackendApi::kMaxBodyBytes) {
                             *tooLarge = true;
                             raw->abort();
                         }
                     });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, tooLarge] {
        // Nothing is read from the reply before it finishes, so bytesAvailable() is the whole body
        // received so far. This catches a body that declares no length.
        if (raw->bytesAvailable() > HttpBackendApi::kMaxBodyBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    deadline->start(timeout);
    // Created even without an overall limit, so that it can be stopped below unconditionally.
    // Where one is given it caps all waits together: a timeout of 10 seconds with a within of 15
    // ends at 15.
    LaterPtr<QTimer> wholeLimit(new QTimer);
    if (within) {
        wholeLimit->setSingleShot(true);
        QObject::connect(wholeLimit.get(), &QTimer::timeout, raw, [raw, timedOut] {
            *timedOut = true;
            raw->abort();
        });
        wholeLimit->start(*within);
    }

    co_await raw;
    deadline->stop();
    wholeLimit->stop();

    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Has to come before the next test: the abort leaves an error that isHttpStatusError refuses,
    // so an oversized answer would otherwise be reported as a network failure.
    if (*tooLarge && status > 0) {
        co_return BackendResult::badResponse(status, true);
    }
    // A status alone is not enough: when the connection breaks or the time runs out in the middle
    // of a 200 answer, the partial body is dropped.
    if (*timedOut || status <= 0 || !isHttpStatusError(raw->error())) {
        co_return BackendResult::networkFailure();
    }
    co_return classifyAnswer(status, raw->readAll());
}

} // namespace

// The status is passed on, not judged. An HTML page with 502 gives a bad response with text, the
// array [1] gives one without, and an object keeps its own fields whatever the status.
BackendResult classifyAnswer(int statusCode, const QByteArray& body) {
    if (!isStrictUtf8(body)) {
        return BackendResult::networkFailure();
    }
    std::optional<Json> value = parseJson(body, HttpBackendApi::kMaxJsonDepth);
    if (!value) {
        return BackendResult::badResponse(statusCode, true);
    }
    if (!value->is_object()) {
        return BackendResult::badResponse(statusCode, false);
    }
    return BackendResult(statusCode, std::move(*value), false);
}

int HttpBackendApi::requestsInFlight() {
    return requestsRunning;
}

// Removes all trailing slashes, so "base//" becomes "base". request() joins the two parts without
// a separator, so the path has to begin with a slash.
HttpBackendApi::HttpBackendApi(QString baseUrl) : _baseUrl(std::move(baseUrl)) {
    while (_baseUrl.endsWith(u'/')) {
        _baseUrl.chop(1);
    }
}

// Not a coroutine itself: everything is copied or moved into sendRequest, so the returned task
// does not refer to this object, which may be destroyed while the request runs.
QCoro::Task<BackendResult> HttpBackendApi::request(QString method, QString path, std::optional<Json> body,
                                                   std::chrono::milliseconds timeout, QString token,
                                                   std::optional<std::chrono::milliseconds> within) const {
    std::optional<QByteArray> bytes;
    // No body and a body holding JSON null differ: the second is still serialised and sent with a
    // content type.
    if (body) {
        bytes = dumpJson(*body);
    }
    return sendRequest(QUrl(_baseUrl + path), method.toUtf8(), std::move(bytes), timeout, std::move(token),
                       within);
}


} // namespace quorvia
