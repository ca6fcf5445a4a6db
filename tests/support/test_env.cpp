#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorvia::testing {

TempFolder::TempFolder() : _dir(QDir::tempPath() + QStringLiteral("/zentrel-test-XXXXXX")) {}

QString TempFolder::file(const QString& name) const {
    return QDir(_dir.path()).filePath(name);
}

QByteArray TempFolder::read(const QString& name) const {
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TempFolder::write(const QString& name, const QByteArray& bytes) const {
    const QString path = file(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
}

ScopedEnv::ScopedEnv(const char* name, std::optional<QByteArray> value) : _name(name) {
    if (qEnvironmentVariableIsSet(name)) {
        _old = qgetenv(name);
    }
    if (value) {
        qputenv(name, *value);
    } else {
        qunsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (_old) {
        qputenv(_name.constData(), *_old);
    } else {
        qunsetenv(_name.constData());
    }
}

} // namespace quorvia::testing
