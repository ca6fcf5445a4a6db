#pragma once

#include <QString>

#include <memory>

namespace quorvia {

// Starting the client when the user signs in to the desktop. Windows: a value of the current
// user's Run key; Linux: an XDG autostart entry. The entry starts the program with
// "--minimized". Contract: never throws; setEnabled(false) when there is no entry succeeds.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    // The entry exists and starts exactly this program.
    virtual bool enabled() const = 0;
    // Writes (again, with the current program path) or removes the entry; false when that failed.
    virtual bool setEnabled(bool on) = 0;
};

// The platform's entry for the program at `programPath` (an absolute path).
std::unique_ptr<LoginItem> createLoginItem(const QString& programPath);

// The argument the entry adds: the client starts in the tray (or minimised without one).
inline constexpr QLatin1StringView kStartMinimizedArgument{"--minimized"};

// The Run key's value: the program's path in Windows form, quoted, then the argument.
QString windowsRunCommand(const QString& programPath);

// Linux only. The XDG autostart entry's text for the program (its Exec line quoted as desktop entries want).
QString xdgAutostartEntry(const QString& programPath);

// The autostart file: $XDG_CONFIG_HOME/autostart/zentrel.desktop (XDG_CONFIG_HOME defaults to
// ~/.config).
QString xdgAutostartPath();

} // namespace quorvia
