#pragma once
// The renderers that draw against an account server of their own on 127.0.0.1: the server, the
// client's store and account controller over a temporary folder, and where the pictures go.
// Not part of the product.
#include "quorvia/base/clock.h"
#include "quorvia/base/json.h"
#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/core/state/l10n.h"
#include "quorvia/platform/data_protector.h"
#include "quorvia/ui/theme/theme.h"
#include "tools/account_server/account_server.h"
#include "tools/shot_support/shot_support.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <qcorotask.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace quorvia::shots {

struct ServerRig {
    QTemporaryDir dir;
    std::unique_ptr<accountserver::AccountServer> server;
    std::unique_ptr<DataProtector> protector;
    std::unique_ptr<AppStore> store;
    NoTunnel tunnel;
    QuietBridge bridge;
    std::unique_ptr<AccountController> account;
    QString out;
    QString lang;
    int failures = 0;

    // Writes the client's first state (`state` with the language added), starts the server
    // (`configure` tunes it before it listens), then the store, language, theme and account
    // controller. False, with the reason printed under `tool`'s name, when something fails.
    bool start(const char* tool, Json state,
               const std::function<void(accountserver::AccountServer&)>& configure) {
        {
            QFile file(QDir(dir.path()).filePath(QStringLiteral("app_state.json")));
            if (!file.open(QIODevice::WriteOnly)) {
                return false;
            }
            state["lang"] = lang.toStdString();
            file.write(dumpJson(state));
        }
        server = std::make_unique<accountserver::AccountServer>(dir.path());
        server->setKdfIterations(1000);
        configure(*server);
        if (!server->start(0)) {
            std::fprintf(stderr, "%s: the local account server did not start: %s\n", tool,
                         qPrintable(server->errorString()));
            return false;
        }
        DataProtectorOptions options;
        options.keyFileOnly = true;
        protector = createDataProtector(dir.path(), options);
        QCoro::waitFor(protector->prepare());
        store = AppStore::openNow(QDir(dir.path()).filePath(QStringLiteral("app_state.json")));
        AppLocale::instance().load(*store);
        QApplication::setLayoutDirection(AppLocale::instance().direction());
        buildAppTheme().apply();
        account = std::make_unique<AccountController>(bridge, tunnel, *store, *protector, systemClock(),
                                                      server->baseUrl());
        return true;
    }

    // Saves `widget` as out/<name>-<lang>.png, counting a failure.
    void save(QWidget& widget, const QString& name) {
        if (!saveShot(widget, out, name, lang)) {
            ++failures;
        }
    }
};

} // namespace quorvia::shots
