#pragma once

#include <QMainWindow>
#include <QPointer>

namespace quorvia {

class AppStore;
class PlatformBridge;

// The application root: one window whose content is rebuilt, in the current language and
// direction, whenever the language changes.
class QuorviaApp : public QMainWindow {
    Q_OBJECT
public:
    QuorviaApp(AppStore& store, PlatformBridge& bridge, QWidget* parent = nullptr);

    // Rebuilds the whole interface with the current language and direction.
    void rebuild();

private:
    QWidget* buildHome();
    void switchLanguage();

    AppStore& _store;
    PlatformBridge& _bridge;
};

} // namespace quorvia
