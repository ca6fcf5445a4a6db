#pragma once

// Pictures and answers shared by the account-screen tests.

#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/theme.h"
#include "tests/core/account_fixture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>

namespace quorvia::testing {

// A real PNG of `size` with some content.
inline QByteArray pngBytes(QSize size = QSize(200, 70), QColor fill = Qt::white) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(fill);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.drawLine(0, 0, size.width(), size.height());
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline Json captchaJson(const std::string& id, const QByteArray& png = pngBytes()) {
    return Json{{"id", id}, {"image", "data:image/png;base64," + png.toBase64().toStdString()}};
}

// Waits until the scripted server has no connection open, and stays so for a moment: the
// requests that screens start without waiting (configuration and unread refreshes, device
// identification after a sign-in) have then ended, so the controller may go.
inline void settleRequests(const ScriptedServer& server) {
    (void)server.settle(std::chrono::milliseconds(150));
}

// The account fixture for screens: its teardown waits for the requests still running.
struct QuietAccountFixture : AccountFixture {
    using AccountFixture::AccountFixture;
    ~QuietAccountFixture() { settleRequests(server); }
};

// Types `text` into the focused field as key presses, also characters that QTest's key tables
// do not know (Persian digits).
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// A window with an overlay host over it, mirrored with the language like the client's window.
struct Screen {
    Screen() {
        buildAppTheme().apply();
        root.resize(440, 760);
        new QVBoxLayout(&root);
        host = new OverlayHost(&root);
        applyDirection();
        QObject::connect(&AppLocale::instance(), &AppLocale::changed, &root, [this] {
            applyDirection();
            host->languageChanged();
        });
        root.show();
        (void)QTest::qWaitForWindowExposed(&root);
    }
    void applyDirection() {
        const Qt::LayoutDirection direction = AppLocale::instance().direction();
        QApplication::setLayoutDirection(direction);
        root.setLayoutDirection(direction);
    }
    template <typename T = QWidget> T* find(const QString& name) const { return root.findChild<T*>(name); }
    // The named control when it is on screen, else null.
    template <typename T = QWidget> T* shown(const QString& name) const {
        T* widget = find<T>(name);
        return widget && widget->isVisibleTo(&root) ? widget : nullptr;
    }
    Overlay* top() const { return host->top(); }

    QWidget root;
    OverlayHost* host = nullptr;
};

// Keeps the result of an awaited task for the test to read.
template <typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
};
template <typename T> QCoro::Task<void> collectInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    outcome->value = co_await std::move(task);
    outcome->done = true;
}
// Starts `task` without waiting for it; a throw fails the test at the call site.
template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task, std::source_location where = std::source_location::current()) {
    auto outcome = std::make_shared<Outcome<T>>();
    launch(collectInto(std::move(task), outcome), where);
    return outcome;
}
inline QCoro::Task<void> collectVoid(QCoro::Task<void> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
}
inline std::shared_ptr<bool> start(QCoro::Task<void> task,
                                   std::source_location where = std::source_location::current()) {
    auto done = std::make_shared<bool>(false);
    launch(collectVoid(std::move(task), done), where);
    return done;
}

// Signs `account` in at the scripted `server` as `name` with `user` as its user state; with
// `offline`, the server then stops answering and the account goes offline. The requests of the
// sign-in are over and forgotten on return.
inline void signIn(AccountController& account, ScriptedServer& server, const QString& name, const Json& user,
                   AccountMode mode = AccountMode::online) {
    server.script("POST", "/api/auth/password-login", 200, loginAnswer(toStd(name), "tok-1", "secret-1", user));
    server.script("POST", "/api/device/identify", 200, Json{{"ok", true}});
    if (!await(account.signInWithPassword(name, QStringLiteral("pw"))).ok) {
        QTest::qFail("the sign-in failed", __FILE__, __LINE__);
    }
    settleRequests(server);
    if (mode == AccountMode::offline) {
        server.enqueue("GET", "/api/user/state", Answer::reset());
        await(account.refreshUnread());
        if (account.state().mode != AccountMode::offline) {
            QTest::qFail("the account did not go offline", __FILE__, __LINE__);
        }
        settleRequests(server);
    }
    server.clearRequests();
}

} // namespace quorvia::testing
