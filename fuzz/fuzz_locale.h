#pragma once

// Switches the process-wide UI language from a fuzz target, through the state store as the
// client does at start-up (one small store file per language, made once).

#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace fuzz {

inline void useLanguage(quorvia::AppLang lang) {
    struct Stores {
        QTemporaryDir dir;
        std::unique_ptr<quorvia::AppStore> en;
        std::unique_ptr<quorvia::AppStore> fa;
        Stores() {
            const auto make = [this](const char* name, const QByteArray& content) {
                const QString path = dir.filePath(QString::fromLatin1(name));
                QFile file(path);
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(content);
                }
                file.close();
                return quorvia::AppStore::openNow(path);
            };
            en = make("en.json", R"({"lang":"en"})");
            fa = make("fa.json", R"({"lang":"fa"})");
        }
    };
    static Stores stores;
    quorvia::AppLocale::instance().load(lang == quorvia::AppLang::en ? *stores.en : *stores.fa);
}

} // namespace fuzz
