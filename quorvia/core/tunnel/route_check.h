#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvia {

// Where the client's traffic is seen to leave from.
enum class RouteStatus {
    ok,   // outside Iran, or traffic flows but no service named a country
    iran, // a service saw an Iranian address and none saw another country
    down, // nothing answered through the tunnel
};

// One geolocation service's answer: a two-letter country in capitals (or empty) and the address.
struct RouteGeo {
    QString country;
    QString ip;
};

struct RouteResult {
    RouteStatus status = RouteStatus::down;
    QString country;
    QString ip;
};

// Asks one URL through the local HTTP proxy on `port`; none when there is no usable answer.
using GeoFetch = std::function<QCoro::Task<std::optional<RouteGeo>>(QUrl url, int port,
                                                                    std::chrono::milliseconds timeout)>;

struct RouteSettings {
    int tries = 8;
    std::chrono::milliseconds pause{2000};
    std::chrono::milliseconds requestCap{6000};
    std::chrono::milliseconds budget{24000};
    // The engine's HTTP proxy port.
    int port = 8899;
    // Geolocation services, asked in this order; each answers a GET with a JSON object.
    QList<QUrl> endpoints = defaultEndpoints();
    // Answers HTTP 204 (or 200) when traffic flows at all.
    QUrl reachability = defaultReachability();
    // Certificates trusted in addition to the system's.
    QList<QSslCertificate> extraCaCertificates;
    // Empty: realGeoFetch with the certificates above.
    GeoFetch geoFetch;

    static QList<QUrl> defaultEndpoints();
    static QUrl defaultReachability();
    // The geolocation service this build was given for development and the demo (the build
    // setting ZENTREL_GEO_URL); empty when the public services above are meant.
    static QUrl builtInGeoService();
    // Asks one service instead of the public ones: `geo` for the country, and its path + "/204"
    // as the reachability URL.
    void useGeoService(const QUrl& geo);
    // The periodic short check: one attempt, no pause, 14 s in all.
    RouteSettings quickVariant() const;
};

// Checks through the engine's HTTP proxy that traffic leaves the country.
class RouteVerifier {
public:
    explicit RouteVerifier(RouteSettings settings = {});

    RouteSettings& settings() { return _settings; }
    const RouteSettings& settings() const { return _settings; }

    // Never fails. `cancelled` is polled before every attempt; a cancelled check ends with `iran`
    // when an Iranian answer was seen, else `down`. The settings are copied when the check starts.
    QCoro::Task<RouteResult> check(std::function<bool()> cancelled = {}) const;
    // A fresh verifier with the quick settings (same addresses, port and certificates).
    QCoro::Task<RouteResult> quick() const;

    // One GET through "PROXY 127.0.0.1:<port>" with a client made for this request alone. For the
    // reachability URL (`reachability` true) an HTTP 204 or 200 gives an empty RouteGeo; otherwise a
    // 200 body of at most 8192 characters goes through parseGeo. Redirects are followed to HTTPS
    // addresses only; certificates are verified against the system CAs plus `extraCa`.
    static QCoro::Task<std::optional<RouteGeo>> realGeoFetch(QUrl url, int port,
                                                             std::chrono::milliseconds timeout,
                                                             bool reachability = false,
                                                             QList<QSslCertificate> extraCa = {});

    // A JSON object with "ip" (or "query") and the first two-letter member among "country",
    // "country_code", "countryCode", "country_iso"; none when the text is not a JSON object.
    static std::optional<RouteGeo> parseGeo(const QString& text);

    static constexpr int kMaxBodyChars = 8192;
    static constexpr std::chrono::milliseconds kMinSlice{800};

private:
    static QCoro::Task<RouteResult> _run(RouteSettings s, std::function<bool()> cancelled);

    RouteSettings _settings;
};

} // namespace quorvia
