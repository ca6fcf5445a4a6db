#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <qcorotask.h>

namespace quorvia {

class AppStore;

enum class AppLang { en, fa };

// The process-wide language. Created on first use with Persian; changed only through set().
class AppLocale : public QObject {
    Q_OBJECT
public:
    static AppLocale& instance();

    AppLang lang() const { return _lang; }
    bool isFa() const { return _lang == AppLang::fa; }
    // Reads "lang": "en" selects English, anything else Persian. Does not notify.
    void load(const AppStore& store);
    // No change, no notification, no write. Otherwise notifies first, then writes "lang".
    QCoro::Task<void> set(AppLang lang, AppStore& store);
    Qt::LayoutDirection direction() const;
    // Language code of the active locale: "fa" or "en".
    QString code() const;

Q_SIGNALS:
    void changed();

private:
    AppLocale() = default;
    AppLang _lang = AppLang::fa;
};

// The Persian half when the language is Persian, otherwise the English half. Never formats.
inline QString tr(const QString& en, const QString& fa) {
    return AppLocale::instance().isFa() ? fa : en;
}

// A value set into a sentence (a number, an amount, an address, a version, a name) as one
// bidirectional isolate (FSI ... PDI): laid out in the direction of its own first strong letter, left
// to right when it has none, whatever the sentence around it. Without it, "$5" after Persian letters
// reads "5$": the digits take the Arabic type of the letters before them and the sign moves away.
inline QString isolated(const QString& value) {
    return QChar(0x2068) + value + QChar(0x2069);
}

// A count of days: "1 day", "2 days" / "2 روز"; Western digits in both languages.
QString trCount(long long n);

// A moment as the reader of the current language dates it, in the date and time `at` holds (give
// local time for the user's own clock): English in the Gregorian calendar, "2 Jan 2027, 16:18";
// Persian in the Solar Hijri calendar of Iran, "12 دی 1405، ساعت 16:18", each number isolated.
// Western digits and a 24-hour clock in both languages.
QString formatDateTime(const QDateTime& at);

} // namespace quorvia
