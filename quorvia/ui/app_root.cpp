/*
 * Keeps the main window in step with the app language. The constructor connects AppLocale::changed
 * to rebuild() and calls it once for the first page. Later a click on the language button changes
 * the locale in switchLanguage(), and the signal leads back to rebuild(), which puts a newly built
 * page in place of the old one. Widgets get their text when created and are not retranslated in
 * place.
 */
#include "quorvia/ui/app_root.h"

#include "quorvia/core/app_store.h"
#include "quorvia/core/l10n.h"
#include "quorvia/ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

QuorviaApp::QuorviaApp(AppStore& store, PlatformBridge& bridge, QWidget* parent)
    : QMainWindow(parent), _store(store), _bridge(bridge) {
    setObjectName(u"app-root"_s);
    setWindowTitle(u"zentrel"_s);
    resize(440, 760);
    connect(&AppLocale::instance(), &AppLocale::changed, this, &QuorviaApp::rebuild);
    rebuild();
}

void QuorviaApp::rebuild() {
    const Qt::LayoutDirection direction = AppLocale::instance().direction();
    // Direction, theme and locale are set before buildHome(), so the new page is created under
    // them.
    QApplication::setLayoutDirection(direction);
    setLayoutDirection(direction);
    buildAppTheme().apply();
    setLocale(QLocale(AppLocale::instance().isFa() ? QLocale::Persian : QLocale::English,
                      AppLocale::instance().isFa() ? QLocale::Iran : QLocale::UnitedStates));
    // The rebuild can start from a click on a button in this very page, so the page must live
    // until control returns to the event loop.
    if (QWidget* old = centralWidget()) {
        old->deleteLater();
    }
    setCentralWidget(buildHome());
}

QWidget* QuorviaApp::buildHome() {
    auto* page = new QWidget;
    page->setObjectName(u"home-page"_s);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* brand = new QLabel(u"zentrel"_s);
    brand->setObjectName(u"home-brand"_s);
    QFont brandFont = brand->font();
    brandFont.setPointSize(22);
    brandFont.setBold(true);
    brand->setFont(brandFont);

    auto* tagline =
        new QLabel(quorvia::tr(u"One button connects the whole PC."_s, u"یک دکمه، اتصال کل رایانه."_s));
    tagline->setObjectName(u"home-tagline"_s);
    tagline->setWordWrap(true);

    // Names the language to switch to: the English page offers "فارسی", the Persian one "English".
    auto* language = new QPushButton(quorvia::tr(u"فارسی"_s, u"English"_s));
    language->setObjectName(u"header-language"_s);
    connect(language, &QPushButton::clicked, this, &QuorviaApp::switchLanguage);

    layout->addWidget(brand);
    layout->addWidget(tagline);
    layout->addStretch(1);
    layout->addWidget(language, 0, Qt::AlignLeading);
    return page;
}

void QuorviaApp::switchLanguage() {
    const AppLang next = AppLocale::instance().isFa() ? AppLang::en : AppLang::fa;
    AppLocale::instance().set(next, _store); // the store write completes on its own
}

} // namespace quorvia
