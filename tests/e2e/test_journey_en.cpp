// The journey of a newcomer whose client starts in English, through the real window; the other
// language is switched to while connected. Screenshots: build/screenshots/journey/.
#include "tests/e2e/journey/journey.h"

#include <QTest>

class JourneyEnglishTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void journey() { quorvia::testing::runJourney(quorvia::AppLang::en); }
};

QTEST_MAIN(JourneyEnglishTest)
#include "test_journey_en.moc"
