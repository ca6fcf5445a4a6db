#include "quorvia/platform/login_item.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

const QString kRunKey = u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s;
const QString kValueName = u"zentrel"_s;

// The current user's Run key: the value "zentrel" holds the quoted path of the installed program.
class RunKeyLoginItem : public LoginItem {
public:
    explicit RunKeyLoginItem(QString programPath) : _command(windowsRunCommand(programPath)) {}

    bool enabled() const override {
        const QSettings run(kRunKey, QSettings::NativeFormat);
        return run.value(kValueName).toString().compare(_command, Qt::CaseInsensitive) == 0;
    }

    bool setEnabled(bool on) override {
        QSettings run(kRunKey, QSettings::NativeFormat);
        if (on) {
            run.setValue(kValueName, _command);
        } else {
            run.remove(kValueName);
        }
        run.sync();
        return run.status() == QSettings::NoError && (on ? enabled() : !run.contains(kValueName));
    }

private:
    QString _command;
};

} // namespace

std::unique_ptr<LoginItem> createLoginItem(const QString& programPath) {
    return std::make_unique<RunKeyLoginItem>(programPath);
}

} // namespace quorvia
