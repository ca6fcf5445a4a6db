// The journey of a newcomer whose client starts in Persian, through the real window; the other
// language is switched to while connected. Screenshots: build/screenshots/journey/.
#include "tests/e2e/journey/journey.h"

#include <QTest>

class JourneyPersianTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void journey() { quorvia::testing::runJourney(quorvia::AppLang::fa); }
};

QTEST_MAIN(JourneyPersianTest)
#include "test_journey_fa.moc"
