#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <memory>

class QTextLayout;

namespace quorvia {

// A text shaped once for its font, then broken into lines at any width: the bounds that
// QFontMetrics::boundingRect(rect, flags, text) gives for a rect at (0, 0), without shaping the
// text again for every width. Layouts ask a wrapped text for its size at several widths (hints,
// passes while they settle), and shaping is the dear part of each answer.
//
// Wrapped text with plain flags only (the horizontal alignments at the top, tabs expanded or
// not); other flags, and a text with tabs or length variants, are measured by QFontMetrics.
class ShapedText {
public:
    ShapedText();
    ~ShapedText();
    ShapedText(const ShapedText&) = delete;
    ShapedText& operator=(const ShapedText&) = delete;

    // Keeps the shaping when neither changed.
    void set(const QString& text, const QFont& font);
    const QString& text() const { return _text; }

    QRect bounds(const QRect& rect, int flags) const;

private:
    bool plain(int flags) const;

    QString _text;
    QFont _font;
    mutable std::unique_ptr<QTextLayout> _layout; // shaped, its lines laid anew for each width
    mutable int _wrapFlags = -1;                  // the wrap mode the layout was made for
};

} // namespace quorvia
