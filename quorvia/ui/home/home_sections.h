#pragma once

// The sections of the home screen's column. Each draws from the screen's context and a snapshot
// and changes only what differs from its last drawing.

#include "quorvia/ui/home/home_screen.h"
#include "quorvia/ui/home/home_widgets.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvia {

class GlassCard;
class PingBadge;
class PowerButton;
class Spinner;
class StatChip;

namespace home_detail {

class Header : public QWidget {
    Q_OBJECT
public:
    Header(HomeScreen& screen, QWidget* parent);
    void refresh();
    // The actions in their order on screen (the admin action only while it is offered).
    QList<HeaderAction*> visibleActions() const;

private:
    HomeScreen& _screen;
    HeaderAction* _admin;
    QList<HeaderAction*> _actions;
};

// One tile of the announcements banner.
struct AnnouncementTile {
    enum class Action { none, openUpdate, openMessages };
    QString name; // objectName: "tile-block", "tile-update", "tile-maintenance", "tile-announcement-<id>",
                  // "tile-messages"
    QRgb color = 0;
    Glyph icon = Glyph::info;
    QString text;
    int maxLines = 0;
    QString actionText;
    Action action = Action::none;
    bool closable = false;
    std::optional<qint64> announcementId; // closing adds it to the closed set

    bool operator==(const AnnouncementTile&) const = default;
};

class AnnouncementsBanner : public QWidget {
    Q_OBJECT
public:
    AnnouncementsBanner(HomeScreen& screen, QWidget* parent);
    // The tiles, in order, for the account controller's state in the current language.
    static QList<AnnouncementTile> tilesFor(const AccountController& account, const QSet<qint64>& closed);
    void refresh();
    const QList<AnnouncementTile>& tiles() const { return _tiles; }

private:
    QWidget* buildTile(const AnnouncementTile& content);

    HomeScreen& _screen;
    QVBoxLayout* _column;
    QList<AnnouncementTile> _tiles;
};

class CommunityRow : public QWidget {
    Q_OBJECT
public:
    CommunityRow(HomeScreen& screen, QWidget* parent);
    void refresh();

private:
    HomeScreen& _screen;
    QString _key; // the links the buttons were built for
};

class Hero : public QWidget {
    Q_OBJECT
public:
    Hero(HomeScreen& screen, QWidget* parent);
    void refresh(const HomeState& state);

    PowerButton* power() const { return _power; }
    QLabel* title() const { return _title; }
    QLabel* statusLine() const { return _line; }
    InfoBanner* routeWarning() const { return _warning; }
    StatChip* timerChip() const { return _timer; }
    StatChip* remainingChip() const { return _remaining; }
    StatChip* serverChip() const { return _serverChip; }

private:
    HomeScreen& _screen;
    PowerButton* _power;
    QLabel* _title;
    QLabel* _line;
    InfoBanner* _warning;
    StatChip* _timer;
    StatChip* _remaining;
    QRgb _remainingColor = 0;
    StatChip* _serverChip;
    QLabel* _serverName;
    PingBadge* _serverBadge;
};

class ModeCard : public QWidget {
    Q_OBJECT
public:
    // `shownDescription`: what the card this one replaces showed (a language switch rebuilds the
    // screen); the first refresh cross-fades from it as a mode change does.
    ModeCard(HomeScreen& screen, QWidget* parent, QString shownDescription = {});
    void refresh(const HomeState& state);
    QList<ModeTile*> tiles() const { return _tiles; }
    CrossFadeText* description() const { return _description; }

private:
    HomeScreen& _screen;
    QList<ModeTile*> _tiles;
    QStringList _ids;
    CrossFadeText* _description;
    QString _replaced;
};

class ServerCard : public QWidget {
    Q_OBJECT
public:
    ServerCard(HomeScreen& screen, QWidget* parent);
    void refresh(const HomeState& state);

    GlassCard* card() const { return _card; }
    QPushButton* retest() const { return _retest; }
    Spinner* retestSpinner() const { return _retestSpinner; }
    QProgressBar* progress() const { return _progress; }
    QPushButton* autoSegment() const { return _auto; }
    QPushButton* chooseSegment() const { return _choose; }
    ServerTile* fastestTile() const { return _fastest; }
    InfoBanner* autoBanner() const { return _autoBanner; }
    ServerTile* chosenTile() const { return _chosen; }
    QPushButton* fasterButton() const { return _faster; }
    InfoBanner* note() const { return _note; }

private:
    QWidget* retestAction(HomePage* page);
    QWidget* modeSegments(HomePage* page);
    QWidget* autoPart();
    QWidget* manualPart(HomePage* page);

    HomeScreen& _screen;
    GlassCard* _card;
    QPushButton* _retest;
    Spinner* _retestSpinner;
    QProgressBar* _progress;
    QPushButton* _auto;
    QPushButton* _choose;
    QWidget* _autoPart;
    ServerTile* _fastest;
    InfoBanner* _autoBanner;
    QLabel* _autoNote;
    QWidget* _manualPart;
    ServerTile* _chosen;
    QPushButton* _faster;
    InfoBanner* _note;
};

} // namespace home_detail
} // namespace quorvia
