#pragma once

// The parts of the home screen that other screens provide: the account card, the house banner
// and the share dialog of the community row. home_slots.cpp puts the account screens' card in its
// slot and holds stand-ins for the others until the promotion screens define the real ones.

#include "quorvia/core/backend/backend_records.h"

#include <QWidget>
#include <qcorotask.h>

#include <functional>

namespace quorvia {

class AccountController;
class HomePage;
class OverlayHost;
class PlatformBridge;

// A widget in a slot of the home screen. refresh() runs on every redraw of the screen (every
// second while connected): it must leave unchanged content alone.
class HomeSlot : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh() {}
};

struct AccountCardActions {
    std::function<void()> login;
    std::function<void()> purchase;
    std::function<void()> settings;
    std::function<void()> setPassword;
};

// The account card under the notices.
HomeSlot* createAccountCard(AccountController& account, AccountCardActions actions, QWidget* parent);
// The house banner; the screen shows the slot only while the page has a banner creative.
HomeSlot* createHouseBanner(HomePage& page, PlatformBridge& bridge, QWidget* parent);

// The settings and messages dialogs come from the account screens (ui/account/settings_dialog.h).
// "Tell a friend" of the community row.
QCoro::Task<void> showShareDialog(OverlayHost& host, PublicConfig config,
                                  std::function<QCoro::Task<void>(QString)> openUrl);

} // namespace quorvia
