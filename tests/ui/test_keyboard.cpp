// The window as a keyboard user meets it, in both languages: Tab goes round each dialog's own
// controls in reading order (left to right in English, right to left in Persian) and Shift+Tab
// goes back the same way; the home screen's Tab follows its column and Enter works its buttons;
// in a dialog Enter does the main action or the focused button's, a field's own Enter keeps its
// meaning, and Escape closes what a click outside closes.
#include "tests/ui/dialog_cases.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;


namespace {

QString nameOf(const QWidget* w) {
    if (!w) {
        return u"(none)"_s;
    }
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// The controls a keyboard user should reach in `root`: shown, enabled, taking Tab focus.
QSet<QWidget*> reachable(QWidget* root) {
    QSet<QWidget*> set;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && !w->focusProxy()) {
            set.insert(w);
        }
    }
    return set;
}

// Presses Tab (or Shift+Tab) on whatever has the focus and returns the controls it visits, from
// the first one until the focus comes back to it (at most `limit` presses).
QList<QWidget*> walk(bool forward, int limit = 120) {
    QList<QWidget*> stops;
    for (int i = 0; i < limit; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        QWidget* now = QApplication::focusWidget();
        if (!stops.isEmpty() && now == stops.first()) {
            return stops;
        }
        stops.append(now);
    }
    stops.append(nullptr); // it never came back
    return stops;
}

// Whether `b` follows `a` in reading order: on a later line, or on the same line further along
// the reading direction, or inside `a` (a field's show-password toggle).
bool readsAfter(const QRect& a, const QRect& b, Qt::LayoutDirection direction) {
    if (a.contains(b) || b.contains(a)) {
        return true;
    }
    // Side by side when their heights overlap at all (a button beside a taller column of text).
    const bool sameLine = std::min(a.bottom(), b.bottom()) > std::max(a.top(), b.top());
    if (!sameLine) {
        return b.center().y() > a.center().y();
    }
    return direction == Qt::LeftToRight ? b.center().x() > a.center().x() : b.center().x() < a.center().x();
}

// The faults of one Tab chain through `root`: a control it misses, one outside `root`, a step
// against reading order, a first Tab that does not go to the first control, a chain that does not
// go round, and Shift+Tab not walking it back.
QStringList tabFaults(QWidget* root, QWidget* frame, const QString& where) {
    QStringList faults;
    // The dialog itself holds the focus (no field took it): the first Tab goes to its first control.
    const bool fromTheTop = QApplication::focusWidget() == root;
    const QList<QWidget*> forward = walk(true);
    if (forward.contains(nullptr)) {
        faults << where + u": Tab does not come back to where it started"_s;
        return faults;
    }
    QStringList names;
    for (QWidget* w : forward) {
        names << nameOf(w);
        if (!w || !root->isAncestorOf(w)) {
            faults << where + u": Tab leaves the dialog for "_s + nameOf(w);
        }
    }
    if (!faults.isEmpty()) {
        return faults; // positions are compared inside the dialog only
    }
    const QSet<QWidget*> expected = reachable(root);
    for (QWidget* w : expected) {
        if (!forward.contains(w)) {
            faults << where + u": Tab never reaches "_s + nameOf(w);
        }
    }
    // Reading order from the first control of the chain (the first after the dialog's own
    // opening focus may be anywhere, so the chain is checked from its top-most, first-reading
    // control on).
    qsizetype first = 0;
    const auto at = [&](qsizetype i) {
        QWidget* w = forward[i % forward.size()];
        return QRect(w->mapTo(frame, QPoint(0, 0)), w->size());
    };
    // Two controls side by side read in the direction of the row that holds both (an address
    // row stays left to right in Persian).
    const auto direction = [&](qsizetype i, qsizetype j) {
        QWidget* a = forward[i % forward.size()];
        QWidget* b = forward[j % forward.size()];
        QWidget* common = a->parentWidget();
        while (common && !common->isAncestorOf(b)) {
            common = common->parentWidget();
        }
        return (common ? common : root)->layoutDirection();
    };
    for (qsizetype i = 1; i < forward.size(); ++i) {
        if (readsAfter(at(i), at(first), direction(i, first))) {
            first = i;
        }
    }
    if (fromTheTop && first != 0) {
        faults << where + u": the first Tab goes to "_s + nameOf(forward.first()) + u", not to "_s +
                      nameOf(forward[first]);
    }
    for (qsizetype i = first; i < first + forward.size() - 1; ++i) {
        if (!readsAfter(at(i), at(i + 1), direction(i, i + 1))) {
            faults << where + u": Tab goes from "_s + nameOf(forward[i % forward.size()]) + u" back to "_s +
                          nameOf(forward[(i + 1) % forward.size()]) + u" ("_s + names.join(u", "_s) + u')';
        }
    }
    // Shift+Tab from the same place walks the chain backwards.
    QList<QWidget*> backward = walk(false);
    std::reverse(backward.begin(), backward.end());
    QList<QWidget*> rotated = forward;
    if (!backward.isEmpty() && rotated.contains(backward.first())) {
        std::rotate(rotated.begin(), rotated.begin() + rotated.indexOf(backward.first()), rotated.end());
    }
    if (backward != rotated) {
        faults << where + u": Shift+Tab does not walk the chain back"_s;
    }
    return faults;
}

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { setLanguage(AppLang::en); }
    void cleanupTestCase() { setLanguage(AppLang::en); }
    void tabGoesRoundEachDialogInReadingOrder_data();
    void tabGoesRoundEachDialogInReadingOrder();
    void homeScreenTabFollowsTheColumn_data() { tabGoesRoundEachDialogInReadingOrder_data(); }
    void homeScreenTabFollowsTheColumn();
    void escapeClosesWhatAClickOutsideCloses();
    void enterDoesTheMainActionOrTheFocusedButtons();
    void buttonsShowTheKeyboardsFocusOnly();
};

void KeyboardTest::tabGoesRoundEachDialogInReadingOrder_data() {
    QTest::addColumn<AppLang>("lang");
    QTest::newRow("English") << AppLang::en;
    QTest::newRow("Persian") << AppLang::fa;
}

void KeyboardTest::tabGoesRoundEachDialogInReadingOrder() {
    QFETCH(AppLang, lang);
    setLanguage(lang);
    DialogFixture f;
    QVERIFY(f.ready());
    f.window->resize(460, 1500); // tall enough that no dialog scrolls: positions are their layout's
    QStringList faults;
    for (const DialogCase& dialog : dialogs()) {
        Overlay* overlay = f.opened(dialog);
        if (!overlay) {
            faults << dialog.name + u": not shown"_s;
            continue;
        }
        faults << tabFaults(overlay, overlay, dialog.name);
        f.closeAll();
    }
    for (const QString& fault : std::as_const(faults)) {
        qWarning().noquote() << fault;
    }
    QVERIFY2(faults.isEmpty(), "see the warnings above");
}

void KeyboardTest::homeScreenTabFollowsTheColumn() {
    QFETCH(AppLang, lang);
    setLanguage(lang);
    DialogFixture f;
    QVERIFY(f.ready());
    f.screen().firstFrameDrawn();
    HomeState s;
    s.proxyAuto = false;
    f.draw(s);
    QVERIFY(settled(f.window));
    f.find<QWidget>(u"power-button"_s)->setFocus(Qt::TabFocusReason);
    QWidget* column = f.screen().scrollArea()->widget();
    QStringList faults = tabFaults(column, column, u"home"_s);
    // Enter on a focused header button opens what it names.
    f.find<QWidget>(u"header-settings"_s)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    if (!QTest::qWaitFor([&] { return f.window->overlays().top() != nullptr; }, 3000) ||
        f.window->overlays().top()->objectName() != u"settings-dialog"_s) {
        faults << u"home: Enter on the settings button did not open the settings"_s;
    }
    for (const QString& fault : std::as_const(faults)) {
        qWarning().noquote() << fault;
    }
    QVERIFY2(faults.isEmpty(), "see the warnings above");
}

void KeyboardTest::escapeClosesWhatAClickOutsideCloses() {
    setLanguage(AppLang::fa);
    DialogFixture f;
    QVERIFY(f.ready());
    QStringList faults;
    for (const DialogCase& dialog : dialogs()) {
        Overlay* overlay = f.opened(dialog);
        if (!overlay) {
            faults << dialog.name + u": not shown"_s;
            continue;
        }
        // From a control of the dialog (a field or button takes Escape first) and from the dialog.
        QPointer<Overlay> guard(overlay);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); // closes at once, or not at all
        const bool closed = !guard || guard->isClosed();
        if (closed != dialog.escapeCloses) {
            faults << dialog.name + (closed ? u": Escape closed it"_s : u": Escape left it open"_s);
        }
        f.closeAll();
    }
    for (const QString& fault : std::as_const(faults)) {
        qWarning().noquote() << fault;
    }
    QVERIFY2(faults.isEmpty(), "see the warnings above");
}

void KeyboardTest::enterDoesTheMainActionOrTheFocusedButtons() {
    setLanguage(AppLang::fa);
    DialogFixture f;
    QVERIFY(f.ready());
    const QList<DialogCase> all = dialogs();
    const auto find = [&](const QString& name) {
        return *std::find_if(all.begin(), all.end(), [&](const DialogCase& d) { return d.name == name; });
    };
    // Each row: the dialog, the control to focus first (empty: the focus the dialog opens with),
    // Ctrl held or not, and what Enter must do: click that button, or move the focus there.
    struct Row {
        QString dialog;
        QString focus;
        bool control;
        QString clicks;
        QString focuses;
    };
    const QList<Row> rows = {
        {u"settings"_s, {}, false, u"settings-close"_s, {}},
        {u"settings"_s, u"settings-auto-connect"_s, false, u"settings-close"_s, {}}, // a switch keeps Enter for Close
        {u"settings"_s, u"settings-messages"_s, false, u"settings-messages"_s, {}},
        {u"messages"_s, {}, false, u"messages-close"_s, {}},
        {u"report"_s, {}, false, {}, u"report-text"_s}, // a new line in the text, nothing sent
        {u"report"_s, {}, true, u"report-send"_s, {}},
        {u"report"_s, u"report-attach-log"_s, false, u"report-send"_s, {}},
        {u"password"_s, {}, false, {}, u"password-repeat"_s}, // no password yet: from the new one to the repeat
        {u"sign-out-confirm"_s, {}, false, u"signout-confirm-set-password"_s, {}},
        {u"sign-out-confirm"_s, u"signout-confirm-cancel"_s, false, u"signout-confirm-cancel"_s, {}},
        {u"share"_s, {}, false, u"share-telegram"_s, {}},
        {u"share"_s, u"share-copy"_s, false, u"share-copy"_s, {}},
        {u"after-purchase"_s, {}, false, u"after-purchase-join"_s, {}},
        {u"upsell"_s, {}, false, u"upsell-buy"_s, {}},
        {u"ad"_s, {}, false, u"ad-close"_s, {}},
        {u"purchase"_s, u"plan-1"_s, false, u"plan-1"_s, {}}, // a tile: Enter chooses it
        {u"purchase"_s, u"purchase-close"_s, false, u"purchase-close"_s, {}},
        {u"purchase-invoice"_s, {}, false, u"check-invoice"_s, {}},
        {u"sign-in"_s, u"login-username"_s, false, {}, u"login-password"_s}, // from the username to the password
        {u"sign-in"_s, u"auth-tab-create"_s, false, u"auth-tab-create"_s, {}},
    };
    QStringList faults;
    for (const Row& row : rows) {
        const QString where = row.dialog + u'/' + (row.focus.isEmpty() ? u"opening focus"_s : row.focus) +
                              (row.control ? u"/Ctrl"_s : QString());
        Overlay* overlay = f.opened(find(row.dialog));
        if (!overlay) {
            faults << where + u": not shown"_s;
            continue;
        }
        if (!row.focus.isEmpty()) {
            QWidget* target = overlay->findChild<QWidget*>(row.focus);
            if (!target) {
                faults << where + u": no such control"_s;
                f.closeAll();
                continue;
            }
            target->setFocus(Qt::TabFocusReason);
        }
        QStringList clicked;
        for (QAbstractButton* b : overlay->findChildren<QAbstractButton*>()) {
            QObject::connect(b, &QAbstractButton::clicked, overlay, [&clicked, b] { clicked << b->objectName(); });
        }
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus, Qt::Key_Return, row.control ? Qt::ControlModifier : Qt::NoModifier);
        const QStringList expected = row.clicks.isEmpty() ? QStringList() : QStringList{row.clicks};
        if (clicked != expected) {
            faults << where + u": Enter on "_s + nameOf(focus) + u" clicked ["_s + clicked.join(u", "_s) + u"], not ["_s +
                          expected.join(u", "_s) + u"] (default "_s + nameOf(overlay->defaultButton()) + u')';
        }
        if (!row.focuses.isEmpty() && nameOf(QApplication::focusWidget()) != row.focuses) {
            faults << where + u": Enter left the focus on "_s + nameOf(QApplication::focusWidget());
        }
        f.closeAll();
    }
    for (const QString& fault : std::as_const(faults)) {
        qWarning().noquote() << fault;
    }
    QVERIFY2(faults.isEmpty(), "see the warnings above");
}

// A button shows a focus ring while the keyboard is in use, and none after a click; a tile does
// not keep the focus (and its ring) after a click.
void KeyboardTest::buttonsShowTheKeyboardsFocusOnly() {
    DialogFixture f;
    QVERIFY(f.ready());
    const QList<DialogCase> all = dialogs();
    Overlay* overlay = f.opened(*std::find_if(all.begin(), all.end(), [](const DialogCase& d) { return d.name == u"settings"_s; }));
    QVERIFY(overlay);
    const auto ringOn = [](QWidget* w) {
        QWidget* ring = w->findChild<QWidget*>(u"focus-ring"_s, Qt::FindDirectChildrenOnly);
        return ring && ring->isVisible();
    };
    auto* english = overlay->findChild<QWidget*>(u"settings-lang-en"_s);
    auto* persian = overlay->findChild<QWidget*>(u"settings-lang-fa"_s);
    QTest::mouseClick(english, Qt::LeftButton); // the language it has: the dialog stays
    QCOMPARE(QApplication::focusWidget(), english);
    QVERIFY(!ringOn(english));
    QTest::keyClick(english, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), persian);
    QVERIFY(ringOn(persian));
    QVERIFY(!ringOn(english));
    QTest::keyClick(persian, Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(ringOn(english) && !ringOn(persian));
    QTest::mouseClick(english, Qt::LeftButton);
    QVERIFY(!ringOn(english));
    // The home screen's tiles draw their own ring: Tab gives them the focus, a click does not.
    f.closeAll();
    f.screen().firstFrameDrawn();
    HomeState manual;
    manual.proxyAuto = false;
    f.draw(manual);
    QVERIFY(settled(f.window));
    for (const QString& name : {u"mode-smart"_s, u"server-chosen"_s}) {
        auto* tile = f.find<QWidget>(name);
        QVERIFY2(tile && tile->isVisible(), qPrintable(name));
        QTest::mouseClick(tile, Qt::LeftButton);
        QVERIFY2(!tile->hasFocus(), qPrintable(name));
        f.closeAll(); // the chosen server opens the picker
    }
}

QTEST_MAIN(KeyboardTest)
#include "test_keyboard.moc"
