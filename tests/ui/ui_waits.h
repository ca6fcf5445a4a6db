#pragma once
// Waits for the screens' own motion to end instead of for a fixed time.

#include "tests/support/test_env.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>

namespace quorvia::testing {

// True while an animation of `root` or of anything under it runs to an end (fades, slides,
// switches; not the endless turns of a spinner).
inline bool animating(const QObject* root) {
    const QList<QAbstractAnimation*> animations = root->findChildren<QAbstractAnimation*>();
    return std::any_of(animations.begin(), animations.end(), [](const QAbstractAnimation* a) {
        return a->state() == QAbstractAnimation::Running && a->loopCount() >= 0;
    });
}

// Waits until nothing under `root` has animated for `quiet` and the posted layout passes have run:
// the screen as it looks once it has settled. False when it still moved after `timeout`.
inline bool settled(const QWidget* root, std::chrono::milliseconds quiet = std::chrono::milliseconds(100),
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    return waitQuiet(
        [root] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return !animating(root);
        },
        quiet, timeout);
}

// Waits until `count` (of paints, of frames) has not changed for `quiet`: what was already asked
// for has landed. False when it still changed after `timeout`.
inline bool stopsChanging(const std::function<qsizetype()>& count,
                          std::chrono::milliseconds quiet = std::chrono::milliseconds(50),
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    qsizetype seen = -1;
    return waitQuiet(
        [&] {
            const qsizetype now = count();
            const bool same = now == seen;
            seen = now;
            return same;
        },
        quiet, timeout);
}

} // namespace quorvia::testing
