// Route verification: asks geolocation services through the engine's HTTP proxy where traffic leaves.
#include "quorvia/core/tunnel/route_check.h"

#include "quorvia/base/json.h"
#include "quorvia/core/servers/proxy_ping_wait.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <qcorotimer.h>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quorvia::route_check {

// Covers 300 to 399. realGeoFetch needs this so that the head of a redirect hop is not taken for
// the final response.
bool isRedirectStatus(int status) {
    return status >= 300 && status < 400;
}

// Without a response head the attribute is an invalid QVariant and this gives 0, which matches
// neither 200 nor 204, so the reply counts as no answer.
int statusOf(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Strings lose their JSON quotes; any other value is written out as JSON text, so an address
// member of another type still gives something to show.
QString textOf(const Json& v) {
    if (v.is_string())
        return fromStd(v.get<std::string>());
    return QString::fromUtf8(dumpJson(v));
}

} // namespace quorvia::route_check

namespace quorvia {

using namespace route_check;
using namespace probe_wait;

namespace {

// A GET of a geolocation service as a plain command-line client sends it: HTTP/1.1 (each phase is
// then observed the same way for every service), never from a cache, redirects left to the reply's
// guard, the system's certificates and `extraCa` trusted.
QNetworkRequest geoRequest(const QUrl& url, const QList<QSslCertificate>& extraCa) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, u"curl/8.9.1"_s);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraCa.isEmpty())
        tls.addCaCertificates(extraCa);
    request.setSslConfiguration(tls);
    return request;
}

// Only HTTPS targets are followed (anything else ends the reply as no answer); a body that
// outgrows the cap is cut off instead of being buffered whole; the reply's end fires `latch`.
void guardReply(QNetworkReply* r, Latch* latch) {
    QObject::connect(r, &QNetworkReply::redirected, latch, [r](const QUrl& target) {
        if (target.scheme() == u"https"_s)
            Q_EMIT r->redirectAllowed();
        else
            r->abort();
    });
    // Bodies are small JSON objects; UTF-8 needs at least one byte per character.
    QObject::connect(r, &QIODevice::readyRead, latch, [r] {
        if (r->bytesAvailable() > 3 * RouteVerifier::kMaxBodyChars)
            r->abort();
    });
    QObject::connect(r, &QNetworkReply::finished, latch, &Latch::fire);
}

} // namespace

// Order matters: _run stops at the first service that names a country other than IR, so later
// entries are asked only when the earlier ones gave nothing usable.
QList<QUrl> RouteSettings::defaultEndpoints() {
    // Each answers with "ip" and one of the country members parseGeo reads.
    return {
        QUrl(u"https://api.country.is/"_s),  // {"ip", "country": "DE"}
        QUrl(u"https://ipinfo.io/json"_s),   // {"ip", "country": "DE"}
        QUrl(u"https://ipwho.is/"_s),        // {"ip", "country": "Germany", "country_code": "DE"}
        QUrl(u"https://ifconfig.co/json"_s), // {"ip", "country": "Germany", "country_iso": "DE"}
    };
}

QUrl RouteSettings::defaultReachability() {
    return QUrl(u"https://www.gstatic.com/generate_204"_s);
}

QUrl RouteSettings::builtInGeoService() {
    return QUrl(QString::fromUtf8(ZENTREL_GEO_URL));
}

void RouteSettings::useGeoService(const QUrl& geo) {
    endpoints = {geo};
    QUrl check = geo;
    QString path = geo.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    check.setPath(path + u"/204"_s);
    reachability = check;
}

// Copies everything first, so endpoints, port, certificates and a custom geoFetch carry over; only
// the limits below change.
RouteSettings RouteSettings::quickVariant() const {
    RouteSettings q = *this;
    q.tries = 1;
    q.pause = 0ms;
    q.requestCap = 6000ms;
    q.budget = 14000ms;
    return q;
}

RouteVerifier::RouteVerifier(RouteSettings settings) : _settings(std::move(settings)) {}

QCoro::Task<RouteResult> RouteVerifier::check(std::function<bool()> cancelled) const {
    return _run(_settings, std::move(cancelled));
}

QCoro::Task<RouteResult> RouteVerifier::quick() const {
    return _run(_settings.quickVariant(), {});
}

// Takes its arguments by value, so they live in the coroutine frame: changing the verifier's
// settings, or destroying it, does not disturb a check already under way.
QCoro::Task<RouteResult> RouteVerifier::_run(RouteSettings s, std::function<bool()> cancelled) {
    QElapsedTimer clock;
    clock.start();
    const auto elapsed = [&clock] { return std::chrono::milliseconds(clock.elapsed()); };
    const auto budgetUsed = [&] { return elapsed() >= s.budget; };
    // Time allowed for the next request. With a budget of 24000 ms and a cap of 6000 ms, 20000 ms
    // elapsed leaves 4000; at 23700 the remaining 300 is raised to 800. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp does not permit.
    const auto slice = [&] {
        return std::clamp(s.budget - elapsed(), kMinSlice, std::max(s.requestCap, kMinSlice));
    };
    // A custom geoFetch gets no reachability flag: whatever non-empty optional it returns for that
    // URL counts as traffic flowing.
    const auto fetch = [&s](const QUrl& url, std::chrono::milliseconds timeout) {
        if (s.geoFetch)
            return s.geoFetch(url, s.port, timeout);
        return realGeoFetch(url, s.port, timeout, url == s.reachability, s.extraCaCertificates);
    };

    // These three outlive a single attempt. Once an Iranian answer is seen, only a later answer
    // naming another country can change the result to ok.
    bool sawIran = false;
    bool answered = false;
    QString lastIp;
    for (int attempt = 1; attempt <= s.tries; ++attempt) {
        if ((cancelled && cancelled()) || budgetUsed())
            break;
        for (const QUrl& endpoint : s.endpoints) {
            if (budgetUsed())
                break;
            const auto geo = co_await fetch(endpoint, slice());
            if (!geo)
                continue;
            // Ends this round without asking the remaining services, but not the check: the next
            // attempt starts again from the first endpoint and may still find another country.
            if (geo->country == u"IR"_s) {
                lastIp = geo->ip;
                sawIran = true;
                answered = true;
                break;
            }
            if (!geo->country.isEmpty())
                co_return RouteResult{RouteStatus::ok, geo->country, geo->ip};
            // The service replied without a usable country. That proves traffic flows, but the
            // loop goes on in case another service can name one.
            answered = true;
        }
        // Other countries have returned above and IR sets sawIran, so here the answers so far all
        // lacked a country. The result is ok with country and address left empty.
        if (!sawIran && answered)
            co_return RouteResult{RouteStatus::ok, {}, {}};
        // Tried only while no service has answered in any attempt, to tell blocked geolocation
        // services from a dead tunnel.
        if (!answered && !budgetUsed() && s.reachability.isValid()) {
            if (co_await fetch(s.reachability, slice()))
                co_return RouteResult{RouteStatus::ok, {}, {}};
        }
        // No pause after the last attempt, as nothing would follow it. The budget is tested again
        // at the top of the loop.
        if (attempt < s.tries && !budgetUsed() && s.pause > 0ms)
            co_await QCoro::sleepFor(s.pause);
    }
    if (sawIran)
        co_return RouteResult{RouteStatus::iran, u"IR"_s, lastIp};
    co_return RouteResult{RouteStatus::down, {}, {}};
}

QCoro::Task<std::optional<RouteGeo>> RouteVerifier::realGeoFetch(QUrl url, int port,
                                                                 std::chrono::milliseconds timeout,
                                                                 bool reachability,
                                                                 QList<QSslCertificate> extraCa) {
    // A client of its own: no connection, cookie or cache is shared with any other request.
    LaterPtr<QNetworkAccessManager> nam(new QNetworkAccessManager);
    nam->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, static_cast<quint16>(port)));
    LaterPtr<QNetworkReply> reply(nam->get(geoRequest(url, extraCa)));
    QNetworkReply* r = reply.get();
    LaterPtr<Latch> latch(new Latch);
    Latch* l = latch.get();
    guardReply(r, l);

    const auto close = [&reply] {
        if (reply && !reply->isFinished())
            reply->abort();
    };

    // A final response head is in: a status that is not a redirect being followed.
    const auto headReady = [r] {
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return status.isValid() && !isRedirectStatus(status.toInt());
    };

    // Connection: until the request has gone out (through the proxy and the TLS handshake), or the
    // reply ended early (refused, certificate rejected).
    const auto sent = QObject::connect(r, &QNetworkReply::requestSent, l, &Latch::fire);
    const auto secured = QObject::connect(r, &QNetworkReply::encrypted, l, &Latch::fire);
    const auto early = QObject::connect(r, &QNetworkReply::metaDataChanged, l, [headReady, l] {
        if (headReady())
            l->fire();
    });
    const bool connected = co_await waitLatch(l, timeout);
    QObject::disconnect(sent);
    QObject::disconnect(secured);
    QObject::disconnect(early);
    if (!connected) {
        close();
        co_return std::nullopt;
    }
    // Response head.
    if (!r->isFinished() && !headReady()) {
        l->reset();
        const auto head = QObject::connect(r, &QNetworkReply::metaDataChanged, l, [headReady, l] {
            if (headReady())
                l->fire();
        });
        const bool gotHead = co_await waitLatch(l, timeout);
        QObject::disconnect(head);
        if (!gotHead) {
            close();
            co_return std::nullopt;
        }
    }
    const int status = statusOf(r);
    if (r->error() != QNetworkReply::NoError && r->isFinished()) {
        co_return std::nullopt;
    }
    if (reachability) {
        close();
        if (status == 204 || status == 200)
            co_return RouteGeo{};
        co_return std::nullopt;
    }
    if (status != 200) {
        close();
        co_return std::nullopt;
    }
    // Body.
    if (!r->isFinished()) {
        l->reset();
        const bool finished = co_await waitLatch(l, timeout);
        if (!finished || !r->isFinished()) {
            close();
            co_return std::nullopt;
        }
    }
    if (r->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    const QString body = QString::fromUtf8(r->readAll());
    if (body.size() > kMaxBodyChars)
        co_return std::nullopt;
    co_return parseGeo(body);
}

// An object with none of the known members still gives an engaged, empty RouteGeo, which _run
// counts as an answer without a country.
std::optional<RouteGeo> RouteVerifier::parseGeo(const QString& text) {
    const auto doc = parseJson(text.toUtf8());
    if (!doc || !doc->is_object())
        return std::nullopt;
    RouteGeo geo;
    const auto ipIt = doc->find("ip");
    if (ipIt != doc->end() && !ipIt->is_null()) {
        geo.ip = textOf(*ipIt);
    } else {
        const auto q = doc->find("query");
        if (q != doc->end() && !q->is_null())
            geo.ip = textOf(*q);
    }
    static const QRegularExpression countryRe(u"^[A-Za-z]{2}$"_s);
    // The first member that fits wins. With "country": "Germany" and "country_code": "de", the
    // first fails the two-letter pattern and the second gives "DE".
    for (const char* key : {"country", "country_code", "countryCode", "country_iso"}) {
        const auto it = doc->find(key);
        if (it == doc->end() || !it->is_string())
            continue;
        const QString c = fromStd(it->get<std::string>()).trimmed();
        if (countryRe.match(c).hasMatch()) {
            geo.country = c.toUpper();
            break;
        }
    }
    return geo;
}

} // namespace quorvia
