#include "quorvia/core/servers/countries.h"

#include <array>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

constexpr std::array kCountryTable{
    Country{u"US", u"United States", u"ایالات متحده", u"AM"},
    Country{u"CA", u"Canada", u"کانادا", u"AM"},
    Country{u"MX", u"Mexico", u"مکزیک", u"AM"},
    Country{u"BR", u"Brazil", u"برزیل", u"AM"},
    Country{u"AR", u"Argentina", u"آرژانتین", u"AM"},
    Country{u"CL", u"Chile", u"شیلی", u"AM"},
    Country{u"CO", u"Colombia", u"کلمبیا", u"AM"},
    Country{u"PE", u"Peru", u"پرو", u"AM"},
    Country{u"GB", u"United Kingdom", u"بریتانیا", u"EU"},
    Country{u"IE", u"Ireland", u"ایرلند", u"EU"},
    Country{u"FR", u"France", u"فرانسه", u"EU"},
    Country{u"DE", u"Germany", u"آلمان", u"EU"},
    Country{u"NL", u"Netherlands", u"هلند", u"EU"},
    Country{u"BE", u"Belgium", u"بلژیک", u"EU"},
    Country{u"LU", u"Luxembourg", u"لوکزامبورگ", u"EU"},
    Country{u"CH", u"Switzerland", u"سوئیس", u"EU"},
    Country{u"AT", u"Austria", u"اتریش", u"EU"},
    Country{u"IT", u"Italy", u"ایتالیا", u"EU"},
    Country{u"ES", u"Spain", u"اسپانیا", u"EU"},
    Country{u"PT", u"Portugal", u"پرتغال", u"EU"},
    Country{u"SE", u"Sweden", u"سوئد", u"EU"},
    Country{u"NO", u"Norway", u"نروژ", u"EU"},
    Country{u"DK", u"Denmark", u"دانمارک", u"EU"},
    Country{u"FI", u"Finland", u"فنلاند", u"EU"},
    Country{u"IS", u"Iceland", u"ایسلند", u"EU"},
    Country{u"PL", u"Poland", u"لهستان", u"EU"},
    Country{u"CZ", u"Czechia", u"چک", u"EU"},
    Country{u"SK", u"Slovakia", u"اسلواکی", u"EU"},
    Country{u"HU", u"Hungary", u"مجارستان", u"EU"},
    Country{u"RO", u"Romania", u"رومانی", u"EU"},
    Country{u"BG", u"Bulgaria", u"بلغارستان", u"EU"},
    Country{u"GR", u"Greece", u"یونان", u"EU"},
    Country{u"UA", u"Ukraine", u"اوکراین", u"EU"},
    Country{u"RU", u"Russia", u"روسیه", u"EU"},
    Country{u"TR", u"Turkey", u"ترکیه", u"EU"},
    Country{u"LT", u"Lithuania", u"لیتوانی", u"EU"},
    Country{u"LV", u"Latvia", u"لتونی", u"EU"},
    Country{u"EE", u"Estonia", u"استونی", u"EU"},
    Country{u"RS", u"Serbia", u"صربستان", u"EU"},
    Country{u"HR", u"Croatia", u"کرواسی", u"EU"},
    Country{u"SI", u"Slovenia", u"اسلوونی", u"EU"},
    Country{u"MD", u"Moldova", u"مولداوی", u"EU"},
    Country{u"CY", u"Cyprus", u"قبرس", u"EU"},
    Country{u"MT", u"Malta", u"مالت", u"EU"},
    Country{u"AE", u"United Arab Emirates", u"امارات", u"AS"},
    Country{u"SA", u"Saudi Arabia", u"عربستان سعودی", u"AS"},
    Country{u"QA", u"Qatar", u"قطر", u"AS"},
    Country{u"KW", u"Kuwait", u"کویت", u"AS"},
    Country{u"BH", u"Bahrain", u"بحرین", u"AS"},
    Country{u"OM", u"Oman", u"عمان", u"AS"},
    Country{u"IQ", u"Iraq", u"عراق", u"AS"},
    Country{u"JO", u"Jordan", u"اردن", u"AS"},
    Country{u"IR", u"Iran", u"ایران", u"AS"},
    Country{u"AM", u"Armenia", u"ارمنستان", u"AS"},
    Country{u"GE", u"Georgia", u"گرجستان", u"AS"},
    Country{u"AZ", u"Azerbaijan", u"آذربایجان", u"AS"},
    Country{u"KZ", u"Kazakhstan", u"قزاقستان", u"AS"},
    Country{u"IN", u"India", u"هند", u"AS"},
    Country{u"PK", u"Pakistan", u"پاکستان", u"AS"},
    Country{u"BD", u"Bangladesh", u"بنگلادش", u"AS"},
    Country{u"JP", u"Japan", u"ژاپن", u"AS"},
    Country{u"KR", u"South Korea", u"کره جنوبی", u"AS"},
    Country{u"CN", u"China", u"چین", u"AS"},
    Country{u"HK", u"Hong Kong", u"هنگ\u200cکنگ", u"AS"},
    Country{u"TW", u"Taiwan", u"تایوان", u"AS"},
    Country{u"SG", u"Singapore", u"سنگاپور", u"AS"},
    Country{u"MY", u"Malaysia", u"مالزی", u"AS"},
    Country{u"TH", u"Thailand", u"تایلند", u"AS"},
    Country{u"VN", u"Vietnam", u"ویتنام", u"AS"},
    Country{u"ID", u"Indonesia", u"اندونزی", u"AS"},
    Country{u"PH", u"Philippines", u"فیلیپین", u"AS"},
    Country{u"AU", u"Australia", u"استرالیا", u"OC"},
    Country{u"NZ", u"New Zealand", u"نیوزیلند", u"OC"},
    Country{u"ZA", u"South Africa", u"آفریقای جنوبی", u"AF"},
    Country{u"EG", u"Egypt", u"مصر", u"AF"},
    Country{u"NG", u"Nigeria", u"نیجریه", u"AF"},
    Country{u"KE", u"Kenya", u"کنیا", u"AF"},
    Country{u"MA", u"Morocco", u"مراکش", u"AF"},
};

// Narrower than QChar::isLetter(), which accepts letters of every script. The flag arithmetic
// depends on getting only A to Z after upper-casing.
bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

} // namespace

// A namespace-scope const would normally be private to this source file; the extern declaration in
// the header gives it external linkage. It views the table and copies nothing.
const std::span<const Country> kCountries{kCountryTable};

// A linear scan with exact comparison: "DE" is found, "de" is not, so callers normalise first. The
// returned pointer refers to the static table, never to the argument, and stays valid after a
// temporary code is gone.
const Country* findCountry(QStringView code) {
    for (const Country& country : kCountryTable) {
        if (country.code == code) {
            return &country;
        }
    }
    return nullptr;
}

QString normalizeCountryCode(const QString& value) {
    const QString code = value.trimmed();
    // The size is tested first, so the two index accesses are always in range. " us " gives "US",
    // while "USA" and "U1" give an empty string.
    if (code.size() != 2 || !isAsciiLetter(code[0]) || !isAsciiLetter(code[1])) {
        return {};
    }
    return code.toUpper();
}

QString normalizeCountryCode(const Json& value) {
    // The type is checked before get_ref(), which throws when the JSON value is not a string.
    // Numbers, null and objects therefore give an empty code instead of an exception.
    return value.is_string() ? normalizeCountryCode(fromStd(value.get_ref<const std::string&>())) : QString();
}

std::optional<QString> countryGroup(const QString& code) {
    // An invalid code normalises to an empty string, which matches no row, so it needs no separate
    // check here.
    const Country* country = findCountry(normalizeCountryCode(code));
    if (!country) {
        return std::nullopt;
    }
    return country->region.toString();
}

QString countryNameFor(const QString& code, AppLang language) {
    const QString normal = normalizeCountryCode(code);
    if (normal.isEmpty()) {
        return {};
    }
    const Country* country = findCountry(normal);
    // Here an unknown code differs from an invalid one: "zz" is shown as "ZZ", while "z" has
    // already returned empty.
    if (!country) {
        return normal;
    }
    return (language == AppLang::fa ? country->persian : country->english).toString();
}

QString flagEmoji(const QString& code) {
    const QString normal = normalizeCountryCode(code);
    if (normal.isEmpty()) {
        return {};
    }
    // The offset is the distance from "A" (65) to the first regional indicator symbol, U+1F1E6
    // (127462). For "US", 85 becomes 127482 and 83 becomes 127480, a pair that fonts with flag
    // support draw as one flag. The symbols lie above U+FFFF, so they are built as char32_t and
    // fromUcs4() makes the surrogate pairs, giving a QString of four code units.
    const char32_t symbols[2] = {char32_t(normal[0].unicode()) + 127397,
                                 char32_t(normal[1].unicode()) + 127397};
    return QString::fromUcs4(symbols, 2);
}

} // namespace quorvia
