#pragma once

// One installation of the real client's account controller against the local account server of
// a servertest::Fixture, on the server's clock: its own data folder, key-file protector, store,
// fake bridge and fake tunnel.

#include "tests/e2e/test_account_server_client.h"

#include "quorvia/core/account/account_controller.h"
#include "quorvia/core/state/app_store.h"
#include "quorvia/platform/data_protector.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_tunnel.h"

#include <QElapsedTimer>

namespace servertest {

struct Client {
    explicit Client(Fixture& server) : _server(server) {
        bridge.found = {{u"machine_guid"_s, u"0b7e4c2a-51d9-4f3e-a8c6-93d2e1f0b4a7"_s}};
        quorvia::DataProtectorOptions options;
        options.keyFileOnly = true;
        protector = quorvia::createDataProtector(data.path(), options);
        quorvia::testing::await(protector->prepare());
        store = quorvia::AppStore::openNow(data.file(u"app_state.json"_s));
        controller = std::make_unique<quorvia::AccountController>(
            bridge, tunnel, *store, *protector, server.clock.clock(), server.server->baseUrl());
        QObject::connect(controller.get(), &quorvia::AccountController::forcedStop,
                         [this](quorvia::ForcedStop stop) { forced.append(stop); });
    }
    // Quiet background refreshes end before the objects go.
    ~Client() {
        (void)quorvia::testing::waitQuiet([this] { return _server.server->openConnections() == 0; },
                                          std::chrono::milliseconds(100));
    }

    // One second of connected time: the clock moves, the tick runs, a heartbeat it starts ends.
    std::optional<quorvia::ForcedStop> second(Fixture& server) {
        server.clock.advanceSecs(1);
        std::optional<quorvia::ForcedStop> stop = controller->tick();
        (void)QTest::qWaitFor([this] { return !controller->state().heartbeatBusy; }, 5000);
        return stop;
    }

    quorvia::testing::TempFolder data;
    std::unique_ptr<quorvia::DataProtector> protector;
    std::unique_ptr<quorvia::AppStore> store;
    quorvia::testing::FakeBridge bridge;
    quorvia::testing::FakeTunnel tunnel;
    std::unique_ptr<quorvia::AccountController> controller;
    QList<quorvia::ForcedStop> forced;

private:
    Fixture& _server;
};

} // namespace servertest
