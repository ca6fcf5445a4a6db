#pragma once

// Pictures and answers shared by the account-screen tests.

#include "quorvia/base/json.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

#include <string>

namespace quorvia::testing {

// A real PNG of `size` with some content.
inline QByteArray pngBytes(QSize size = QSize(200, 70), QColor fill = Qt::white) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(fill);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.drawLine(0, 0, size.width(), size.height());
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline Json captchaJson(const std::string& id, const QByteArray& png = pngBytes()) {
    return Json{{"id", id}, {"image", "data:image/png;base64," + png.toBase64().toStdString()}};
}

} // namespace quorvia::testing
