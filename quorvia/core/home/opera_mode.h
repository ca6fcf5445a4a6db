#pragma once

#include <QString>

#include <span>

namespace quorvia {

// A routing mode offered to the user: which traffic the tunnel carries ("all", "smart" or
// "direct"). The name comes from the engine's --opera-mode flag; `id` is what the engine receives.
struct OperaMode {
    QString id;
    QString titleEn, titleFa;
    QString icon; // a symbolic icon name for the screen: "globe", "sparkles", "bolt"
    QString descriptionEn, descriptionFa;
    bool recommended = false;

    QString title() const;
    QString description() const;
};

// The fixed list in display order: "all", "smart", "direct".
std::span<const OperaMode> operaModes();
bool isOperaModeId(const QString& id);
// The stored text when it names a mode, otherwise "all".
QString operaModeOrDefault(const QString& id);

} // namespace quorvia
