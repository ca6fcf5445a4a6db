#include "quorvia/ui/account/captcha_image.h"

#include <QBuffer>
#include <QImageReader>

#include <array>

namespace quorvia {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

quint32 bigEndian(const QByteArray& bytes, qsizetype at) {
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
           quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
}

quint32 crc32(const char* data, qsizetype length) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < length; ++i) {
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

// The chunk structure of a whole PNG: the signature, IHDR first with dimensions within the
// limits, every chunk inside the bytes with a letter type and a matching checksum, at least one
// IDAT, and IEND last with nothing after it. Malformed pictures stop here, before the decoder.
bool wellFormedPng(const QByteArray& bytes) {
    if (!bytes.startsWith(QByteArrayView(kPngSignature, 8))) {
        return false;
    }
    qsizetype at = 8;
    bool first = true;
    bool sawData = false;
    while (at + 12 <= bytes.size()) {
        const quint32 length = bigEndian(bytes, at);
        if (length > quint32(bytes.size() - at - 12)) {
            return false;
        }
        const QByteArray type = bytes.mid(at + 4, 4);
        for (const char c : type) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
                return false;
            }
        }
        if (crc32(bytes.constData() + at + 4, qsizetype(length) + 4) != bigEndian(bytes, at + 8 + length)) {
            return false;
        }
        if (first) {
            if (type != "IHDR" || length != 13) {
                return false;
            }
            const quint32 width = bigEndian(bytes, at + 8);
            const quint32 height = bigEndian(bytes, at + 12);
            if (width < 1 || height < 1 || width > quint32(kCaptchaMaxSize.width()) ||
                height > quint32(kCaptchaMaxSize.height())) {
                return false;
            }
            first = false;
        } else if (type == "IHDR") {
            return false;
        }
        sawData = sawData || type == "IDAT";
        at += 12 + qsizetype(length);
        if (type == "IEND") {
            return sawData && length == 0 && at == bytes.size();
        }
    }
    return false;
}

// QImageReader's allocation limit is process-wide; it is narrowed for one synchronous decode and
// put back at once (everything runs on the one UI thread).
class AllocationLimit {
public:
    explicit AllocationLimit(int megabytes) : _old(QImageReader::allocationLimit()) {
        QImageReader::setAllocationLimit(megabytes);
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(_old); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

private:
    int _old;
};

} // namespace

QImage decodeCaptchaImage(const QByteArray& bytes) {
    if (!wellFormedPng(bytes)) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&buffer, QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // The header's dimensions, read without decoding any pixel.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > kCaptchaMaxSize.width() ||
        size.height() > kCaptchaMaxSize.height()) {
        return {};
    }
    AllocationLimit limit(kCaptchaAllocationLimitMb);
    QImage image;
    if (!reader.read(&image) || image.isNull() || image.size() != size) {
        return {};
    }
    return image;
}

} // namespace quorvia
