// The values derived from a probe's samples: median, jitter, score and quality class.
#include "quorvia/core/servers/ping_result.h"

#include <QTest>

using namespace quorvia;

// Registers the enum with Qt's metatype system, so that it can travel through a QVariant in the
// quality column below.
Q_DECLARE_METATYPE(PingQuality)

class PingResultTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void derivedValues_data();
    void derivedValues();
};

void PingResultTest::derivedValues_data() {
    QTest::addColumn<QList<int>>("samples");
    QTest::addColumn<int>("ms"); // -1: none
    QTest::addColumn<int>("jitter");
    QTest::addColumn<int>("score");
    QTest::addColumn<PingQuality>("quality");

    const auto q = [](PingQuality v) { return v; };
    QTest::newRow("three samples, unsorted")
        << QList<int>{120, 80, 100} << 100 << 40 << 140 << q(PingQuality::excellent);
    // Expected score: median 90 + spread 20 + 450 for the one missing attempt of three = 560. The
    // 90 alone would rate as excellent, but an incomplete probe gets fair at best.
    QTest::newRow("two samples: lower median, capped at fair")
        << QList<int>{90, 110} << 90 << 20 << 560 << q(PingQuality::fair);
    // Two missing attempts add 2 * 450, so 700 + 0 + 900 = 1600. A single sample has no spread.
    QTest::newRow("one slow sample") << QList<int>{700} << 700 << 0 << 1600 << q(PingQuality::poor);
    // With nothing to measure, the score is a huge constant that ranks behind the real scores
    // here.
    QTest::newRow("no samples") << QList<int>{} << -1 << 0 << (1 << 30) << q(PingQuality::failed);
    QTest::newRow("149 is excellent")
        << QList<int>{149, 149, 149} << 149 << 0 << 149 << q(PingQuality::excellent);
    QTest::newRow("150 is good") << QList<int>{150, 150, 150} << 150 << 0 << 150 << q(PingQuality::good);
    QTest::newRow("300 is fair") << QList<int>{300, 290, 310} << 300 << 20 << 320 << q(PingQuality::fair);
    QTest::newRow("600 is poor") << QList<int>{600, 610, 599} << 600 << 11 << 611 << q(PingQuality::poor);
    QTest::newRow("two good samples become fair")
        << QList<int>{200, 250} << 200 << 50 << 700 << q(PingQuality::fair);
    QTest::newRow("missing samples keep poor")
        << QList<int>{650, 900} << 650 << 250 << 1350 << q(PingQuality::poor);
    // Sorted: 40, 50, 2400. The median stays 50 and alone decides the quality, while the score
    // still carries the spread: 50 + 2360.
    QTest::newRow("the median ignores an outlier")
        << QList<int>{40, 2400, 50} << 50 << 2360 << 2410 << q(PingQuality::excellent);
}

void PingResultTest::derivedValues() {
    QFETCH(QList<int>, samples);
    QFETCH(int, ms);
    QFETCH(int, jitter);
    QFETCH(int, score);
    QFETCH(PingQuality, quality);

    // The attempt count is fixed at 3, so a row with fewer samples stands for lost attempts.
    const PingResult result{.attempts = 3, .samples = samples};
    QCOMPARE(result.ms().value_or(-1), ms);
    // Checked separately because value_or(-1) alone could not tell an absent median from a stored
    // -1.
    QCOMPARE(result.ms().has_value(), ms >= 0);
    QCOMPARE(result.jitter(), jitter);
    QCOMPARE(result.score(), score);
    QCOMPARE(result.quality(), quality);
}

QTEST_GUILESS_MAIN(PingResultTest)
#include "test_ping_result.moc"
