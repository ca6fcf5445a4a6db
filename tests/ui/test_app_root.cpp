// The application root follows the language: title, texts and direction, rebuilt on a switch.
#include "quorvia/core/app_store.h"
#include "quorvia/core/l10n.h"
#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/platform_bridge.h"
#include "quorvia/ui/app_root.h"
#include "support/test_env.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

class AppRootTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedEnglishStartsLeftToRight();
    void languageSwitchRebuildsAndFlips();
};

void AppRootTest::savedEnglishStartsLeftToRight() {
    TempFolder dir;
    dir.write(u"app_state.json"_s, R"({"lang":"en"})");
    auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
    AppLocale::instance().load(*store);
    ProcessCommandRunner runner;
    RealPlatformBridge bridge(nullptr, runner, [](QString) -> QCoro::Task<void> { co_return; });
    QuorviaApp root(*store, bridge);
    QCOMPARE(root.windowTitle(), u"zentrel"_s);
    QCOMPARE(root.layoutDirection(), Qt::LeftToRight);
    QCOMPARE(QApplication::layoutDirection(), Qt::LeftToRight);
    await(AppLocale::instance().set(AppLang::fa, *store));
}

void AppRootTest::languageSwitchRebuildsAndFlips() {
    TempFolder dir;
    auto store = AppStore::openNow(dir.file(u"app_state.json"_s));
    AppLocale::instance().load(*store);
    ProcessCommandRunner runner;
    RealPlatformBridge bridge(nullptr, runner, [](QString) -> QCoro::Task<void> { co_return; });
    QuorviaApp root(*store, bridge);
    root.show();
    QCOMPARE(root.layoutDirection(), Qt::RightToLeft);
    auto* tagline = root.findChild<QLabel*>(u"home-tagline"_s);
    QVERIFY(tagline);
    QCOMPARE(tagline->text(), u"یک دکمه، اتصال کل رایانه."_s);

    auto* language = root.findChild<QPushButton*>(u"header-language"_s);
    QVERIFY(language);
    QTest::mouseClick(language, Qt::LeftButton);
    QCOMPARE(AppLocale::instance().lang(), AppLang::en);
    QCOMPARE(root.layoutDirection(), Qt::LeftToRight);
    QTRY_COMPARE(root.findChildren<QLabel*>(u"home-tagline"_s).size(), 1);
    QCOMPARE(root.findChild<QLabel*>(u"home-tagline"_s)->text(), u"One button connects the whole PC."_s);
    QCOMPARE(dir.read(u"app_state.json"_s), QByteArray(R"({"lang":"en"})"));

    QTest::mouseClick(root.findChild<QPushButton*>(u"header-language"_s), Qt::LeftButton);
    QCOMPARE(root.layoutDirection(), Qt::RightToLeft);
    QCOMPARE(dir.read(u"app_state.json"_s), QByteArray(R"({"lang":"fa"})"));
}

QTEST_MAIN(AppRootTest)
#include "test_app_root.moc"
