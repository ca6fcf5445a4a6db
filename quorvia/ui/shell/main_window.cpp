#include "quorvia/ui/shell/main_window.h"

#include "quorvia/core/state/l10n.h"
#include "quorvia/ui/home/home_screen.h"
#include "quorvia/ui/shell/desktop_tray.h"
#include "quorvia/ui/overlay/overlay_host.h"
#include "quorvia/ui/theme/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvia {

MainWindow::MainWindow(AppStore& store, AccountController& account, PlatformBridge& bridge, QWidget* parent)
    : QMainWindow(parent), _store(store), _account(account), _bridge(bridge) {
    setObjectName(u"main-window"_s);
    setWindowTitle(u"zentrel"_s);
    resize(460, 820);
    // Before any child exists: children take the application's font and palette when they are
    // made, and a font set later reaches only the widgets the style sheet polishes afterwards.
    buildAppTheme().apply();
    _content = new QWidget;
    _content->setObjectName(u"window-content"_s);
    auto* layout = new QVBoxLayout(_content);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(_content);
    _host = new OverlayHost(_content);
    applyLanguage();
    connect(&AppLocale::instance(), &AppLocale::changed, this, &MainWindow::applyLanguage);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::reportLifecycle);
}

MainWindow::~MainWindow() {
    _closing = true;
    if (_page) {
        _page->setLifecycle(AppLifecycle::detached);
    }
    // Awaited overlays complete with nothing once the host is gone.
    delete _host;
    _host = nullptr;
}

void MainWindow::setHomePage(HomePage& page) {
    if (_page) {
        return;
    }
    _page = &page;
    _screen = new HomeScreen(HomeContext{page, _account, _bridge, _store, *_host, *this}, _content);
    _content->layout()->addWidget(_screen);
    _screen->installEventFilter(this);
    _host->raise();
}

void MainWindow::applyLanguage() {
    const Qt::LayoutDirection direction = AppLocale::instance().direction();
    QApplication::setLayoutDirection(direction);
    setLayoutDirection(direction);
    // The only locale declared to Qt is English (United States), in both languages: Qt's own texts
    // and number formatting stay English with Latin digits; the direction follows the language.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    if (_screen) {
        _screen->languageChanged();
    }
    _host->languageChanged();
}

bool MainWindow::homeIsTopmost() const {
    return _host && _host->isTopmost();
}

void MainWindow::repaint() {
    if (_screen && !_closing) {
        _screen->refresh();
    }
    if (_tray && !_closing) {
        _tray->refresh();
    }
}

void MainWindow::showMessage(const QString& text) {
    if (_host && !_closing) {
        _host->showNotice(text);
        if (_tray) {
            _tray->noticeShown(text); // a system notification while the window is hidden
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // With a tray the client keeps running there; without one, closing quits as before.
    if (_tray && _tray->closeToTray()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// --- Lifecycle ---------------------------------------------------------------------------------

AppLifecycle MainWindow::lifecycle() const {
    if (_closing) {
        return AppLifecycle::detached;
    }
    if (!isVisible() || isMinimized()) {
        return AppLifecycle::hidden;
    }
    switch (QGuiApplication::applicationState()) {
    case Qt::ApplicationActive:
        return AppLifecycle::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycle::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycle::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycle::paused;
    }
    return AppLifecycle::resumed;
}

void MainWindow::reportLifecycle() {
    const AppLifecycle state = lifecycle();
    if (!_page || _reported == state) {
        return;
    }
    _reported = state;
    _page->setLifecycle(state);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The children have just been shown and their sizes may still be travelling up the
    // layouts: the first frame gets them all, so that nothing moves after it.
    if (_screen && !_firstFrame) {
        _screen->settleLayouts();
    }
    reportLifecycle();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    reportLifecycle();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        reportLifecycle();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _screen && event->type() == QEvent::Paint && !_firstFrame) {
        _firstFrame = true;
        _screen->removeEventFilter(this);
        // After the frame that this paint belongs to has been put on screen.
        QTimer::singleShot(0, this, [this] {
            if (_closing) {
                return;
            }
            _screen->firstFrameDrawn();
            if (_page) {
                _page->firstFrameDrawn();
            }
            Q_EMIT firstFrameDrawn();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace quorvia
