#include "quorvia/core/state/l10n.h"

#include "quorvia/core/state/app_store.h"

#include <QCalendar>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace quorvia {

AppLocale& AppLocale::instance() {
    static AppLocale* locale = new AppLocale; // never destroyed: listeners may outlive statics
    return *locale;
}

void AppLocale::load(const AppStore& store) {
    _lang = store.string(u"lang"_s, u"fa"_s) == u"en"_s ? AppLang::en : AppLang::fa;
}

QCoro::Task<void> AppLocale::set(AppLang lang, AppStore& store) {
    if (lang == _lang) {
        co_return;
    }
    _lang = lang;
    // Listeners calling tr() here already get the new language; a failed write later does not undo
    // it.
    Q_EMIT changed();
    co_await store.put(u"lang"_s, Json(lang == AppLang::en ? "en" : "fa"));
}

Qt::LayoutDirection AppLocale::direction() const {
    return _lang == AppLang::fa ? Qt::RightToLeft : Qt::LeftToRight;
}

QString AppLocale::code() const {
    return _lang == AppLang::fa ? u"fa"_s : u"en"_s;
}

QString trCount(long long n) {
    const QString number = QString::number(n);
    return tr(number + (n == 1 ? u" day"_s : u" days"_s), isolated(number) + u" روز"_s);
}

QString formatDateTime(const QDateTime& at) {
    const QString time = at.time().toString(u"HH:mm"_s);
    if (!AppLocale::instance().isFa()) {
        return QLocale::c().toString(at.date(), u"d MMM yyyy"_s) + u", "_s + time;
    }
    // Iran's own calendar: the year starts at Nowruz (1 Farvardin), 21 March in most years.
    static const QCalendar solarHijri(QCalendar::System::Jalali);
    static const QLocale persian(QLocale::Persian, QLocale::Iran);
    const QCalendar::YearMonthDay day = solarHijri.partsFromDate(at.date());
    return isolated(QString::number(day.day)) + u" "_s + solarHijri.monthName(persian, day.month, day.year) + u" "_s +
           isolated(QString::number(day.year)) + u"، ساعت "_s + isolated(time);
}

} // namespace quorvia
