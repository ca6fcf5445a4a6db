#pragma once

// Shared pieces of the fuzz targets: a property check that crashes (so libFuzzer keeps the
// input), and ways to cut one input into several.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line, const QString& detail = {}) {
    std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, file, line);
    if (!detail.isEmpty()) {
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    }
    std::abort();
}

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input cut at NUL bytes, at most `parts` pieces (the last keeps any further NULs). Seeds
// with several parts are written with NULs between them.
inline QList<QByteArray> parts(const QByteArray& input, int parts) {
    QList<QByteArray> out;
    qsizetype from = 0;
    while (out.size() + 1 < parts) {
        const qsizetype at = input.indexOf('\0', from);
        if (at < 0) {
            break;
        }
        out.append(input.mid(from, at - from));
        from = at + 1;
    }
    out.append(input.mid(from));
    while (out.size() < parts) {
        out.append(QByteArray());
    }
    return out;
}

} // namespace fuzz

// Checks a property of the code under test; a failure aborts, which libFuzzer reports as a crash
// and saves the input for.
#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            ::fuzz::fail(#condition, __FILE__, __LINE__);                                        \
        }                                                                                        \
    } while (false)
#define FUZZ_CHECK_MSG(condition, detail)                                                        \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            ::fuzz::fail(#condition, __FILE__, __LINE__, (detail));                              \
        }                                                                                        \
    } while (false)
