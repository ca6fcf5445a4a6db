#pragma once

// The security-code picture comes from the server: it is decoded as outside input. Only a
// complete PNG of sensible size is decoded; anything else gives a null image, which the sign-in
// dialog shows as the empty picture box with its "New picture" action.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace quorvia {

// Pictures larger than this are refused before any pixel is decoded.
inline constexpr QSize kCaptchaMaxSize{1200, 420};
// Allocation limit, in megabytes, for the one decode (QImageReader's own limit).
inline constexpr int kCaptchaAllocationLimitMb = 8;

// The picture of a captcha's PNG bytes, or a null image. The format is forced to PNG (no guessing
// from the content), the stream must be a whole, well-formed PNG (its chunk structure and checksums
// are checked), and the dimensions in its header are checked before decoding, which runs under an
// allocation limit.
QImage decodeCaptchaImage(const QByteArray& bytes);

} // namespace quorvia
