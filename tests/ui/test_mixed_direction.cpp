// Numbers, amounts and names set into sentences, in both languages: each value is isolated in the
// Persian sentence and, laid out as the label lays it out, reads left to right as one piece.
#include "tests/ui/purchase_fixture.h"

#include "quorvia/core/account/account_format.h"
#include "quorvia/core/home/promo_text.h"

#include <QGlyphRun>
#include <QTest>
#include <QTextLayout>
#include <QTimeZone>

#include <functional>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

namespace {

// The x of each character of text[from, from + length) in a one-line paragraph of that direction.
QList<qreal> glyphXs(const QString& text, Qt::LayoutDirection direction, qsizetype from, qsizetype length) {
    // Shapes the text without a widget; the paragraph direction comes from the option, not from
    // the first strong character of the text.
    QTextLayout layout(text, QFont());
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the text does not wrap, so the single line created above holds every
    // character that is asked for.
    line.setLineWidth(100000);
    layout.endLayout();
    QList<qreal> xs;
    for (qsizetype i = from; i < from + length; ++i) {
        const QList<QGlyphRun> runs = layout.glyphRuns(int(i), 1);
        // A character without a glyph gets -1. Coming after a drawn character it breaks the rising
        // order that readsLeftToRight demands.
        xs.append(runs.isEmpty() || runs.first().positions().isEmpty() ? -1 : runs.first().positions().first().x());
    }
    return xs;
}

// Whether `value`, found in `text`, is drawn with its characters from left to right.
bool readsLeftToRight(const QString& text, Qt::LayoutDirection direction, const QString& value) {
    // Only the first occurrence is measured, so a value must not also appear earlier in the
    // sentence. A value that is absent counts as not readable.
    const qsizetype at = text.indexOf(value);
    if (at < 0) {
        return false;
    }
    const QList<qreal> xs = glyphXs(text, direction, at, value.size());
    for (qsizetype i = 1; i < xs.size(); ++i) {
        // Strictly rising: two characters at the same x fail too. For "$5" drawn as "5$" the x of
        // "5" is smaller than that of "$", so the answer is false.
        if (!(xs[i] > xs[i - 1])) {
            return false;
        }
    }
    return true;
}

UserState premium(double daysLeft) {
    UserState user;
    user.isPremium = true;
    user.premiumDaysLeft = daysLeft;
    return user;
}

// A fixed moment whose year differs by calendar: January 2027 still lies in the Persian year 1405,
// hence the two expected years in the table below.
QDateTime messageWritten() {
    return QDateTime(QDate(2027, 1, 2), QTime(16, 18), QTimeZone::utc());
}

// The text is a function because it has to be built after the language switch. The expected values
// carry no isolates; the loop adds them for Persian.
struct Case {
    const char* name;
    std::function<QString()> text; // in the current language
    QString valueEn;
    QString valueFa;
};

} // namespace

class MixedDirectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useLanguage(AppLang::en); }
    // texts() ends in Persian, and a failed check leaves a test early, so the language is put back
    // here as well.
    void cleanup() { useLanguage(AppLang::en); }
    void unisolatedAmountTurnsAround();
    void texts();
};

// What the isolation mends: after Persian letters "$5" is drawn "5$".
void MixedDirectionTest::unisolatedAmountTurnsAround() {
    // The counter-check: without isolation the helper must see the amount turned around, otherwise
    // the passing cases would prove nothing.
    QVERIFY(!readsLeftToRight(u"حداقل پرداخت $5؛ برای این پلن کافی نیست"_s, Qt::RightToLeft, u"$5"_s));
    QVERIFY(readsLeftToRight(u"حداقل پرداخت "_s + isolated(u"$5"_s) + u"؛ برای این پلن کافی نیست"_s,
                             Qt::RightToLeft, u"$5"_s));
    QVERIFY(readsLeftToRight(u"Needs a plan of $5 or more"_s, Qt::LeftToRight, u"$5"_s));
}

void MixedDirectionTest::texts() {
    // The option's minimum of 20 is above both plan prices, 5 and 12, which makes it ineligible.
    // The dearer plan costs 12 for 90 days, so 12 / 3 gives "$4" a month.
    PurchaseFixture crypto(Json::array({plan(1, 30, 5), plan(2, 90, 12)}),
                           gateway(Json::array({option("BTC", "", 20, "Bitcoin")})));
    // 1,300,000 Toman for 90 days is 433,333.33 a month, shown without the fraction.
    PurchaseFixture bank(Json::array({plan(1, 90, 12, 1300000)}), bankOnly());
    crypto.state->_toMethod();
    const auto minimumAnswer = BackendResult(400, Json{{"ok", false}, {"code", "below_minimum"}, {"min_toman", 250000}},
                                             false);
    // The functions hold the two fixtures and the answer by reference, so the table must not
    // outlive this method.
    const Case cases[] = {
        {"ineligible currency",
         [&] { return crypto.state->methodTiles().first().subtitle; },
         u"$20"_s, u"$20"_s},
        {"monthly price in dollars",
         [&] { return crypto.state->monthlyPrice(crypto.state->_plans().last()).value_or(QString()); }, u"$4"_s,
         u"$4"_s},
        {"monthly price in Toman",
         [&] { return bank.state->monthlyPrice(bank.state->_plans().first()).value_or(QString()); },
         u"433,333 Toman"_s, u"433,333 تومان"_s},
        {"bank minimum", [&] { return PurchaseState::_createError(minimumAnswer); }, u"250,000 Toman"_s,
         u"250,000 تومان"_s},
        {"Premium days left",
         [] { return premiumStatusText(premium(2.5)); }, u"2.5"_s,
         u"2.5"_s},
        {"free time left",
         [] { return allowanceText(UserState::fromJson(Json{{"remaining_seconds", 95}, {"daily_free_minutes", 30}})); }, u"01:35"_s,
         u"01:35"_s},
        {"offer duration", [] { return offerDuration(36); }, u"36"_s, u"36"_s},
        {"day count", [] { return trCount(12); }, u"12"_s, u"12"_s},
        {"date's year", [] { return formatDateTime(messageWritten()); }, u"2027"_s, u"1405"_s},
        {"date's time", [] { return formatDateTime(messageWritten()); }, u"16:18"_s, u"16:18"_s},
    };
    for (const Case& c : cases) {
        for (const AppLang lang : {AppLang::en, AppLang::fa}) {
            useLanguage(lang);
            const bool fa = lang == AppLang::fa;
            const QString text = c.text();
            const QString& value = fa ? c.valueFa : c.valueEn;
            const QByteArray what = QByteArray(c.name) + (fa ? " (fa): " : " (en): ") + text.toUtf8();
            QVERIFY2(text.contains(value), what.constData());
            if (fa) {
                // The isolate must wrap the whole value: for an amount in Toman the number and its
                // unit together, not the digits alone.
                QVERIFY2(text.contains(isolated(value)), what.constData());
            }
            const Qt::LayoutDirection direction = fa ? Qt::RightToLeft : Qt::LeftToRight;
            // The number itself reads left to right; a Persian unit stays on its left (it follows in reading).
            const QString number = value.section(u' ', 0, 0);
            // Up to the first space: "433,333 تومان" gives "433,333", while a value without a
            // space, such as "$20", is taken whole.
            QVERIFY2(readsLeftToRight(text, direction, number), what.constData());
            if (fa && value.contains(u' ')) {
                const qsizetype at = text.indexOf(value);
                // The + 1 steps over the space. With "433,333" the unit starts 8 characters after
                // the value does. Its first letter is its rightmost one, so if that lies left of
                // the first digit, the whole unit does.
                const qreal unitX = glyphXs(text, direction, at + number.size() + 1, 1).first();
                const qreal numberX = glyphXs(text, direction, at, 1).first();
                QVERIFY2(unitX < numberX, what.constData());
            }
        }
    }
}

QTEST_MAIN(MixedDirectionTest)
#include "test_mixed_direction.moc"
