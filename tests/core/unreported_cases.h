#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

namespace quorvia::testing {

// Saved "unreported" records and what a start for the account "sara" restores of them: the whole
// seconds and the report id only when the record is that account's and well formed.
inline void addUnreportedRestoreRows() {
    using namespace Qt::StringLiterals;
    QTest::addColumn<QByteArray>("unreported");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("id");
    QTest::newRow("same account") << QByteArray(R"({"gmail":"sara","seconds":42.7,"id":"r-1"})") << 42
                                  << u"r-1"_s;
    QTest::newRow("another account") << QByteArray(R"({"gmail":"omid","seconds":42,"id":"r-1"})") << 0
                                     << QString();
    QTest::newRow("seconds as text") << QByteArray(R"({"gmail":"sara","seconds":"42","id":"r-1"})") << 0
                                     << QString();
    QTest::newRow("no id") << QByteArray(R"({"gmail":"sara","seconds":7})") << 7 << QString();
    QTest::newRow("not an object") << QByteArray(R"([1])") << 0 << QString();
}

} // namespace quorvia::testing
