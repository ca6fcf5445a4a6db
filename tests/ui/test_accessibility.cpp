// Every screen as a keyboard and screen-reader user meets it, and every dialog in the smallest
// window the client supports (460 x 760), in both languages: each control a user can reach has a
// name in the interface language, one whose name does not say what it does (an icon, a tile, a
// switch) also a description, and each dialog's card with its action row is inside the window.
#include "tests/ui/dialog_cases.h"
#include "tests/ui/ui_waits.h"

#include "quorvia/ui/theme/components.h"

#include <QLabel>
#include <QPushButton>

#include <QAbstractButton>
#include <QAccessible>
#include <QAbstractScrollArea>
#include <QLineEdit>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

bool isControl(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::Link:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
        return true;
    default:
        return false;
    }
}

bool hasArabicScript(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF) {
            return true;
        }
    }
    return false;
}

// A control whose name alone does not say what it does: a switch, an icon-only button, a painted
// tile (a button without a text of its own). A push button that shows its name in a label of its
// own (a wrapping label) says it.
bool needsDescription(const QWidget* widget) {
    if (qobject_cast<const Switch*>(widget)) {
        return true;
    }
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (!button || !button->text().trimmed().isEmpty()) {
        return false;
    }
    if (qobject_cast<const QPushButton*>(button)) {
        for (const QLabel* label : button->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == button->accessibleName()) {
                return false;
            }
        }
    }
    return true;
}

// Walks the accessibility tree under `root` and lists every reachable control (shown, enabled)
// without a name, or with a name only in the other language's script, and one that needs a
// description without one in the interface language.
void walk(QAccessibleInterface* node, const QString& path, AppLang lang, QStringList& faults, int depth = 0) {
    if (!node || depth > 60) {
        return;
    }
    const QAccessible::State state = node->state();
    if (state.invisible || state.offscreen) {
        return;
    }
    if (isControl(node->role()) && !state.disabled) {
        QWidget* widget = qobject_cast<QWidget*>(node->object());
        const QString name = node->text(QAccessible::Name).trimmed();
        const QString where = path + u'/' + (widget ? widget->objectName() : QString()) + u'[' +
                              QString::number(int(node->role()), 16) + u']';
        // An edit field is named by its label or placeholder; one holding typed text keeps it.
        const bool field = node->role() == QAccessible::EditableText;
        if (name.isEmpty()) {
            faults << where + u": no name"_s;
        } else if (lang == AppLang::fa && !field && !hasArabicScript(name)) {
            // Persian names are written in Persian; Latin-only names are the brand, values, and
            // the language choice that names English in English.
            const bool latinWord = name == u"zentrel"_s || name == u"English"_s || name.contains(u"://"_s) ||
                                   name.front().isDigit();
            if (!latinWord) {
                faults << where + u": named \""_s + name + u"\" in Persian"_s;
            }
        }
        if (widget && needsDescription(widget)) {
            const QString description = node->text(QAccessible::Description).trimmed();
            if (description.isEmpty() || description == name) {
                faults << where + u": \""_s + name + u"\" has no description"_s;
            } else if (hasArabicScript(description) != (lang == AppLang::fa)) {
                faults << where + u": described in the other language: "_s + description;
            }
        }
    }
    for (int i = 0; i < node->childCount(); ++i) {
        walk(node->child(i), path, lang, faults, depth + 1);
    }
}

// Every shown button of a dialog that does not scroll with its content (its action row, the
// header's close) lies inside the window, and so does the dialog's main action (the button Enter
// clicks) without scrolling, also when it scrolls with the content.
QStringList outOfWindow(QWidget* overlay, const QString& where) {
    QStringList faults;
    QWidget* window = overlay->window();
    const QRect inside = window->rect();
    if (auto* dialog = qobject_cast<Overlay*>(overlay); dialog && dialog->defaultButton() &&
                                                       dialog->defaultButton()->isVisibleTo(window)) {
        QAbstractButton* main = dialog->defaultButton();
        QRect seen = inside;
        for (QWidget* p = main->parentWidget(); p && p != window; p = p->parentWidget()) {
            if (auto* scroll = qobject_cast<QAbstractScrollArea*>(p)) {
                seen &= QRect(scroll->viewport()->mapTo(window, QPoint(0, 0)), scroll->viewport()->size());
            }
        }
        if (!seen.contains(QRect(main->mapTo(window, QPoint(0, 0)), main->size()))) {
            faults << where + u'/' + main->objectName() + u": the main action is out of view"_s;
        }
    }
    const auto scrolls = [](QWidget* w) {
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea*>(p)) {
                return true;
            }
        }
        return false;
    };
    for (QAbstractButton* b : overlay->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(window) || scrolls(b)) {
            continue;
        }
        const QRect at(b->mapTo(window, QPoint(0, 0)), b->size());
        if (!inside.contains(at)) {
            faults << where + u'/' + b->objectName() + u": outside the window"_s;
        } else if (b->height() < b->sizeHint().height()) {
            faults << where + u'/' + b->objectName() + u": squeezed"_s;
        }
    }
    return faults;
}

QStringList unnamedControls(QWidget* root, AppLang lang, const QString& where) {
    QStringList faults;
    walk(QAccessible::queryAccessibleInterface(root), where, lang, faults);
    return faults;
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { setLanguage(AppLang::en); }
    void everyReachableControlIsNamedAndInView_data();
    void everyReachableControlIsNamedAndInView();
    void moreDialogsNamedAndInView_data() { everyReachableControlIsNamedAndInView_data(); }
    void moreDialogsNamedAndInView();
    void namesFollowALanguageSwitch();
};

void AccessibilityTest::everyReachableControlIsNamedAndInView_data() {
    QTest::addColumn<AppLang>("lang");
    QTest::newRow("English") << AppLang::en;
    QTest::newRow("Persian") << AppLang::fa;
}

void AccessibilityTest::everyReachableControlIsNamedAndInView() {
    QFETCH(AppLang, lang);
    setLanguage(lang);
    QStringList faults;
    HomeFixture f(true); // with the admin panel action in the header
    QVERIFY(f.start());
    signIn(*f.account, f.server, u"sara"_s, Json{{"account", "sara"}, {"daily_free_minutes", 30}, {"remaining_seconds", 1500}});
    f.serveConfig(Json{{"support", communityLinks()},
                       {"announcements", Json::array({{{"id", 1}, {"text", "New servers in Asia are online."}, {"severity", "info"}}})}});
    HomeState s;
    s.proxyAuto = false;
    f.draw(s);
    QVERIFY(settled(f.window));
    faults << unnamedControls(f.window, lang, u"home"_s);

    // The dialogs in the smallest window.
    f.window->resize(460, 760);
    QVERIFY(settled(f.window));
    OverlayHost& host = f.window->overlays();
    const auto check = [&](const QString& name) {
        (void)settled(f.window);
        QWidget* top = host.top();
        if (!top) {
            faults << name + u": not shown"_s;
            return;
        }
        faults << unnamedControls(top, lang, name);
        faults << outOfWindow(top, name);
        host.dismissAll();
        (void)settled(f.window);
    };
    auto settings = start(showAccountSettings(host, *f.account, f.bridge, [] { return QString(); },
                                              []() -> QCoro::Task<void> { co_return; }));
    check(u"settings"_s);
    auto messages = start(showMessagesDialog(host, *f.account));
    check(u"messages"_s);
    auto report = start(showReportDialog(host, *f.account, u"log"_s));
    check(u"report"_s);
    auto password = start(showPasswordDialog(host, *f.account));
    check(u"password"_s);
    auto share = start(showShareDialog(host, f.account->state().config, [](QString) -> QCoro::Task<void> { co_return; }));
    check(u"share"_s);
    auto after = start(showAfterPurchase(host, f.account->state().config, [](QString) -> QCoro::Task<void> { co_return; }));
    check(u"after-purchase"_s);
    await(f.account->signOut());
    auto login = start(showLoginDialog(host, *f.account));
    check(u"sign-in"_s);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"\n"_s)));
}

// The dialogs of the table that the test above does not open: the confirmations, the ads, the
// upsell, the purchase dialog with its plan and with a manual crypto invoice (the longest card),
// and the server picker.
void AccessibilityTest::moreDialogsNamedAndInView() {
    QFETCH(AppLang, lang);
    setLanguage(lang);
    DialogFixture f;
    QVERIFY(f.ready());
    f.window->resize(460, 760);
    const QStringList covered{u"settings"_s, u"messages"_s, u"report"_s, u"password"_s,
                              u"share"_s,    u"after-purchase"_s, u"sign-in"_s};
    QStringList faults;
    for (const DialogCase& dialog : dialogs()) {
        if (covered.contains(dialog.name)) {
            continue;
        }
        Overlay* overlay = f.opened(dialog);
        if (!overlay) {
            faults << dialog.name + u": not shown"_s;
            continue;
        }
        faults << unnamedControls(overlay, lang, dialog.name);
        faults << outOfWindow(overlay, dialog.name);
        f.closeAll();
    }
    for (const QString& fault : std::as_const(faults)) {
        qWarning().noquote() << fault;
    }
    QVERIFY2(faults.isEmpty(), "see the warnings above");
}

// Switched to Persian while a dialog is open, the dialog and then the rebuilt home screen name
// and describe their controls in Persian.
void AccessibilityTest::namesFollowALanguageSwitch() {
    DialogFixture f;
    QVERIFY(f.ready());
    const QList<DialogCase> all = dialogs();
    const auto password = std::find_if(all.begin(), all.end(), [](const DialogCase& d) { return d.name == u"password"_s; });
    Overlay* overlay = f.opened(*password);
    QVERIFY(overlay);
    QVERIFY(unnamedControls(overlay, AppLang::en, u"password"_s).isEmpty());
    await(AppLocale::instance().set(AppLang::fa, *f.store));
    QTRY_COMPARE(f.window->layoutDirection(), Qt::RightToLeft);
    QStringList faults = unnamedControls(overlay, AppLang::fa, u"password"_s);
    f.closeAll();
    faults << unnamedControls(f.window, AppLang::fa, u"home"_s);
    for (const QString& fault : std::as_const(faults)) {
        qWarning().noquote() << fault;
    }
    QVERIFY2(faults.isEmpty(), "see the warnings above");
}

QTEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
