#pragma once
// The client as main() composes it (state store, account controller, tunnel controller, the one
// window over the home page) against the real local account server with its demo data, the
// engine and sing-box stand-ins in a private engine folder, and the server's geolocation answer.
// A person's hands: controls are found by their identifier and clicked or typed into, and the
// whole window is saved as a PNG at every step. Nothing leaves this machine.

#include "tests/e2e/tunnel_controller_rig.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/home/home_page.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/ui/shell/main_window.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "tests/support/fake_platform.h"
#include "tools/account_server/account_server.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QSqlQuery>
#include <QTest>
#include <QVariantList>

#include <functional>
#include <memory>

namespace quorvia::testing {

class JourneyClient {
public:
    // `firstLanguage`: the language of the first start (Persian is the client's own default; an
    // English start has "lang": "en" in the state file, as after an earlier choice).
    explicit JourneyClient(AppLang firstLanguage);
    ~JourneyClient();
    JourneyClient(const JourneyClient&) = delete;
    JourneyClient& operator=(const JourneyClient&) = delete;

    // Starts the page and shows the window, as main() does; true once the window is on screen
    // and the first measurement of the servers is done.
    bool start();

    // --- The person's hands ------------------------------------------------------------------
    // The control with this identifier that a person can see: shown in the window, in the top
    // overlay when one is open (nothing below a modal overlay can be reached). Null otherwise.
    QWidget* control(const QString& name) const;
    template <typename T> T* control(const QString& name) const { return qobject_cast<T*>(control(name)); }
    // Waits up to `ms` for the control to be there (and enabled, for `enabled`).
    QWidget* waitForControl(const QString& name, int ms = 10000, bool enabled = false) const;
    // A mouse click in the middle of the control, once it is there and enabled; false (with a
    // warning) when it never is.
    bool click(const QString& name, int ms = 10000);
    // Clicks into the field, selects what it holds and types `text` over it.
    bool type(const QString& name, const QString& text);
    bool pressEnter(const QString& name);
    // Scrolls the control into view, as a person does to look at it.
    void scrollTo(const QString& name);
    // The text a label, field or button shows (empty when the control is not there).
    QString textOf(const QString& name) const;
    // The short notice showing now (empty when none).
    QString notice() const;

    // --- Screenshots -------------------------------------------------------------------------
    // Saves the whole window to <screenshots>/NN-step-LANG.png, NN counting the steps of the run
    // and LANG the language shown; waits for running slide and fade animations first.
    QString shot(const QString& step);
    static QString screenshotDir();

    // --- The server's side -------------------------------------------------------------------
    // A statement on the server's database, as its admin would run it; the first column of
    // the first row, or an invalid value.
    QVariant sql(const QString& statement, const QVariantList& values = {});
    // An HTTP request to the local account server as a browser sends it: the status and body.
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    Answer browse(const QByteArray& method, const QString& url, const QByteArray& form = {});
    // The digits of the captcha the server made last.
    QString lastCaptchaDigits() const { return _lastCaptcha; }

    // The page's state waits (for example the tunnel's start under the sanitizers) are generous,
    // its one-second tick is the real one.
    AppLang firstLanguage;
    TunnelRig tunnel;
    TempFolder serverDir;
    std::unique_ptr<accountserver::AccountServer> server;
    FakeBridge bridge; // records every link the client opens in the browser
    std::unique_ptr<DataProtector> protector;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<AccountController> account;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<HomePage> page;

private:
    QNetworkAccessManager _nam;
    QString _lastCaptcha;
    int _step = 0;
};

// Waits for `done` up to `ms`; on failure warns with `what` and the notice showing.
bool waitUntil(const JourneyClient& client, const std::function<bool()>& done, int ms, const char* what);

} // namespace quorvia::testing
