#pragma once

// `_AdImage`: an ad creative's picture fetched from the network. The picture is outside input:
// it is fetched directly (no proxy) with a size cap and a time limit, decoded under an allocation
// limit after a size check, and simply left out (the widget takes no space) when anything fails.

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;

namespace quorvia {

// Limits for creative pictures.
struct PictureLimits {
    qint64 maxBytes = 4 * 1024 * 1024; // a larger answer is cut off and refused
    qint64 maxPixels = 4096 * 4096;    // a claimed width × height above this is refused unread
    int allocationLimitMb = 96;        // Qt's decoder refuses to allocate more
    int timeoutMs = 15000;             // the whole transfer
};

// The decoded picture, or a null image for bytes that are not a picture within the limits.
QImage decodeAdPicture(const QByteArray& bytes, const PictureLimits& limits = PictureLimits());

class AdImage : public QWidget {
    Q_OBJECT
public:
    // `height` > 0: that many logical pixels high, the picture filling the width (cropped);
    // 0: the picture's natural aspect at the widget's width. Hidden until the picture is there.
    AdImage(QUrl url, int height, QWidget* parent = nullptr, PictureLimits limits = PictureLimits());
    ~AdImage() override;

    bool loaded() const { return !_image.isNull(); }
    bool failed() const { return _failed; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void finished(bool ok);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _fetch();
    void _done(QNetworkReply* reply);
    void _fail();

    QUrl _url;
    int _fixedHeight;
    PictureLimits _limits;
    QImage _image;
    bool _failed = false;
    QNetworkAccessManager* _nam = nullptr;
    QPointer<QNetworkReply> _reply;
};

} // namespace quorvia
