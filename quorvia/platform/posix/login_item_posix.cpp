#include "quorvia/platform/login_item.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// One Exec argument: quoted, with the characters the desktop entry format reserves inside quotes
// escaped; then the backslashes doubled again, as every string value of the file is unescaped once.
QString execArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted.replace(u"\\"_s, u"\\\\"_s);
    return u"\""_s + quoted + u"\""_s;
}

class XdgLoginItem : public LoginItem {
public:
    explicit XdgLoginItem(QString programPath) : _entry(xdgAutostartEntry(programPath)) {}

    bool enabled() const override {
        QFile file(xdgAutostartPath());
        return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()) == _entry;
    }

    bool setEnabled(bool on) override {
        const QString path = xdgAutostartPath();
        if (!on) {
            return !QFile::exists(path) || QFile::remove(path);
        }
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            return false;
        }
        QSaveFile file(path); // written whole or not at all
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write(_entry.toUtf8());
        return file.commit();
    }

private:
    QString _entry;
};

} // namespace

QString xdgAutostartPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) {
        config = QDir::home().filePath(u".config"_s);
    }
    return QDir(config).filePath(u"autostart/zentrel.desktop"_s);
}

QString xdgAutostartEntry(const QString& programPath) {
    return u"[Desktop Entry]\n"
           u"Type=Application\n"
           u"Name=zentrel\n"
           u"Comment=Start zentrel in the tray when you sign in\n"
           u"Exec="_s +
           execArgument(programPath) + u" "_s + QString(kStartMinimizedArgument) +
           u"\n"
           u"Terminal=false\n"
           u"X-GNOME-Autostart-enabled=true\n"_s;
}

std::unique_ptr<LoginItem> createLoginItem(const QString& programPath) {
    return std::make_unique<XdgLoginItem>(programPath);
}

} // namespace quorvia
