/*
 * Fetches a picture over HTTP or HTTPS, decodes it within fixed limits and paints it with rounded
 * corners. The constructor starts the request, whose end leads to _done(), and that either stores
 * the decoded image and shows the widget or goes through _fail(). The null state of _image drives
 * the rest: without an image the height is 0 and nothing is painted. decodeAdPicture() does not
 * depend on the widget and can be used alone.
 */
#include "quorvia/ui/promo/ad_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace quorvia {

QImage decodeAdPicture(const QByteArray& bytes, const PictureLimits& limits) {
    if (bytes.isEmpty() || bytes.size() > limits.maxBytes) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(limits.allocationLimitMb);
    // The size in the header is checked before anything is allocated for the pixels.
    const QSize claimed = reader.size();
    // Formats whose header gives no size are refused too. The product is taken in 64 bits because
    // a claimed 65536 x 65536 would overflow an int.
    if (!claimed.isValid() || claimed.isEmpty() ||
        qint64(claimed.width()) * qint64(claimed.height()) > limits.maxPixels) {
        return {};
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return {};
    }
    return image;
}

AdImage::AdImage(QUrl url, int height, QWidget* parent, PictureLimits limits)
    : QWidget(parent), _url(std::move(url)), _fixedHeight(height), _limits(limits) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setVisible(false); // takes no space until the picture is there
    const QString scheme = _url.scheme().toLower();
    if (!_url.isValid() || (scheme != u"https"_s && scheme != u"http"_s)) {
        // No finished signal is sent on this path, since nobody can be connected during
        // construction. Callers have to ask failed().
        _failed = true;
        return;
    }
    _fetch();
}

AdImage::~AdImage() {
    // _reply is a QPointer and reads null once the finished reply has been deleted, so only a live
    // one is aborted.
    if (_reply) {
        _reply->abort();
    }
}

void AdImage::_fetch() {
    _nam = new QNetworkAccessManager(this);
    _nam->setProxy(QNetworkProxy::NoProxy); // like every request of the client: directly
    QNetworkRequest request(_url);
    request.setTransferTimeout(_limits.timeoutMs);
    // Redirects may go from http to https but not from https back to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    _reply = _nam->get(request);
    QNetworkReply* reply = _reply;
    // Refuse a picture as soon as it grows past the cap, without buffering the rest.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // The total is -1 when the server declares no length, so the received bytes are checked as
        // well. Aborting ends in the finished signal, and _done() then sees an error.
        if (received > _limits.maxBytes || total > _limits.maxBytes) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { _done(reply); });
}

void AdImage::_done(QNetworkReply* reply) {
    // The reply is still emitting its signal here, so it must not be deleted directly.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        _fail();
        return;
    }
    _image = decodeAdPicture(reply->readAll(), _limits);
    if (_image.isNull()) {
        _fail();
        return;
    }
    setVisible(true);
    updateGeometry();
    update();
    Q_EMIT finished(true);
}

void AdImage::_fail() {
    _failed = true;
    _image = QImage();
    setVisible(false);
    Q_EMIT finished(false);
}

QSize AdImage::sizeHint() const {
    // With no fixed height, a 1040 x 600 picture hints at 520 x 300.
    const int w = _image.isNull() ? 0 : std::min(_image.width(), 520);
    return {w, heightForWidth(w)};
}

int AdImage::heightForWidth(int width) const {
    if (_image.isNull()) {
        return 0;
    }
    if (_fixedHeight > 0) {
        return _fixedHeight;
    }
    return _image.width() > 0 ? int(qint64(width) * _image.height() / _image.width()) : 0;
}

void AdImage::paintEvent(QPaintEvent*) {
    if (_image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    painter.setClipPath(clip);
    // Fill the box, keeping the picture's aspect (cropped at the sides or top and bottom).
    const QSizeF box = size();
    // A 600 x 300 picture in a 400 x 180 box scales to 400 x 200. The target then starts at y =
    // -10, and the clip cuts 10 pixels off the top and the bottom.
    const QSizeF scaled = QSizeF(_image.size()).scaled(box, Qt::KeepAspectRatioByExpanding);
    const QRectF target((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    painter.drawImage(target, _image);
}

} // namespace quorvia
