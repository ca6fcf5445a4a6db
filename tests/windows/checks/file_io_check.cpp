// A Windows program the Wine tests run: writeFileAtomically over a target that another program
// holds open without sharing delete (as an antivirus scanner does for a moment). A short hold is
// waited out and the write lands; a hold that does not end fails the write within about a second
// and leaves the old file as it was.
//
//   file_io_check.exe FOLDER      exit 0 when both hold, 1 otherwise (the reason on stdout)
#include "quorvia/platform/file_io.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <thread>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

HANDLE hold(const QString& path) {
    return CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int failed(const char* why) {
    std::printf("FAILED: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return failed("usage: file_io_check.exe FOLDER");
    }
    const QString target = QDir(QString::fromLocal8Bit(argv[1])).filePath(u"state.json"_s);
    if (!quorvia::writeFileAtomically(target, "old", quorvia::FilePrivacy::userDefault)) {
        return failed("the first write failed");
    }

    // Held for 200 ms: the write waits and lands.
    HANDLE brief = hold(target);
    if (brief == INVALID_HANDLE_VALUE) {
        return failed("the target could not be held");
    }
    std::thread release([brief] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // how long it is held is what is tested
        CloseHandle(brief);
    });
    QElapsedTimer timer;
    timer.start();
    const bool landed = quorvia::writeFileAtomically(target, "new", quorvia::FilePrivacy::userDefault);
    const qint64 waited = timer.elapsed();
    release.join();
    std::printf("held 200 ms: %s after %lld ms\n", landed ? "written" : "not written", static_cast<long long>(waited));
    if (!landed || contents(target) != "new") {
        return failed("a briefly held target lost the write");
    }
    if (waited < 150) {
        return failed("the target was not held (this Wine does not enforce share modes)");
    }

    // Held throughout: the write fails in bounded time, the old file stays, no temporary is left.
    HANDLE stuck = hold(target);
    timer.restart();
    const bool written = quorvia::writeFileAtomically(target, "newer", quorvia::FilePrivacy::userDefault);
    const qint64 gaveUp = timer.elapsed();
    CloseHandle(stuck);
    std::printf("held throughout: %s after %lld ms\n", written ? "written" : "not written",
                static_cast<long long>(gaveUp));
    if (written || gaveUp > 2000) {
        return failed("a held target was not given up in time");
    }
    if (contents(target) != "new" || QFile::exists(target + u".tmp"_s)) {
        return failed("the failed write changed the old file or left its temporary");
    }
    std::printf("PASSED\n");
    return 0;
}
