// Persian writing in every text the client and the local servers can show: the string literals of
// quorvia/ and tools/ are read from the sources and each Persian word is checked for the places
// where Persian orthography puts a zero-width non-joiner (U+200C) and for Arabic letter forms.
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr QChar kZwnj = QChar(0x200C);

struct Text {
    QString where; // file:line of the first literal
    QString text;
};

bool identChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// Reads one escape after the backslash at s[i]; appends its character and returns the index after it.
qsizetype readEscape(const QString& s, qsizetype i, QString& out) {
    const QChar c = s.at(i + 1);
    auto hex = [&](int digits) {
        bool ok = false;
        const uint code = s.mid(i + 2, digits).toUInt(&ok, 16);
        if (ok) {
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        }
        return i + 2 + digits;
    };
    switch (c.unicode()) {
    case u'u':
        return hex(4);
    case u'U':
        return hex(8);
    case u'n':
        out += u'\n';
        return i + 2;
    case u't':
        out += u'\t';
        return i + 2;
    default:
        out += c; // \" \\ \' and the rest stand for themselves here
        return i + 2;
    }
}

// Every string literal of a C++ source, with adjacent literals ("a" "b", u"a"_s u"b"_s) joined as
// the compiler joins them. Comments, character literals and digit separators are skipped.
QList<Text> literals(const QString& path, const QString& name) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString s = QString::fromUtf8(file.readAll());
    QList<Text> texts;
    QString current;
    qsizetype currentAt = -1;
    auto flush = [&] {
        if (currentAt >= 0) {
            const auto line = s.left(currentAt).count(u'\n') + 1;
            texts.append({name + u':' + QString::number(line), current});
        }
        current.clear();
        currentAt = -1;
    };
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (s.mid(i, 2) == u"//"_s) {
            i = s.indexOf(u'\n', i);
            i = i < 0 ? n : i;
        } else if (s.mid(i, 2) == u"/*"_s) {
            i = s.indexOf(u"*/"_s, i + 2);
            i = i < 0 ? n : i + 2;
        } else if (c == u'\'') {
            flush();
            ++i;
            while (i < n && s.at(i) != u'\'') {
                i += s.at(i) == u'\\' ? 2 : 1;
            }
            ++i;
        } else if (identChar(c)) {
            const qsizetype start = i;
            while (i < n && identChar(s.at(i))) {
                ++i;
            }
            const QString word = s.mid(start, i - start);
            static const QSet<QString> prefixes{u"u"_s, u"U"_s, u"L"_s, u"u8"_s, u"R"_s, u"uR"_s, u"UR"_s,
                                                u"LR"_s, u"u8R"_s};
            // A digit separator (1'000) is not a character literal.
            if (i < n && s.at(i) == u'\'' && word.front().isDigit()) {
                ++i;
                continue;
            }
            if (!(i < n && s.at(i) == u'"' && prefixes.contains(word))) {
                flush();
                continue;
            }
            if (word.endsWith(u'R')) {
                const qsizetype open = s.indexOf(u'(', i);
                const QString close = u')' + s.mid(i + 1, open - i - 1) + u'"';
                const qsizetype end = s.indexOf(close, open);
                if (currentAt < 0) {
                    currentAt = start;
                }
                current += s.mid(open + 1, end - open - 1);
                i = end + close.size();
                while (i < n && identChar(s.at(i))) { // user-defined suffix such as _s
                    ++i;
                }
            }
        } else if (c == u'"') {
            if (currentAt < 0) {
                currentAt = i;
            }
            ++i;
            while (i < n && s.at(i) != u'"') {
                if (s.at(i) == u'\\') {
                    i = readEscape(s, i, current);
                } else {
                    current += s.at(i++);
                }
            }
            ++i;
            while (i < n && identChar(s.at(i))) {
                ++i;
            }
        } else {
            flush();
            ++i;
        }
    }
    flush();
    return texts;
}

bool persianLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0621 && u <= 0x063A) || (u >= 0x0641 && u <= 0x064A) || (u >= 0x066E && u <= 0x06D3) ||
           (u >= 0x06FA && u <= 0x06FF);
}

bool persianMark(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x064B && u <= 0x065F) || u == 0x0670;
}

// Letters that do not join the letter after them: a non-joiner after one of them changes nothing.
bool joinsNext(QChar c) {
    static const QString rightOnly = u"آأؤإاةدذرزوژۀء"_s;
    return !rightOnly.contains(c);
}

QString bare(const QString& w) {
    QString out;
    for (QChar c : w) {
        if (!persianMark(c)) {
            out += c;
        }
    }
    return out;
}

// Words whose letters belong to the stem although they look like a prefix or a suffix.
const QSet<QString>& allowed() {
    static const QSet<QString> words{
        // می at the start of a stem
        u"میز"_s, u"میان"_s, u"میانه"_s, u"میانگین"_s, u"میلیون"_s, u"میلیارد"_s, u"میلی"_s, u"میله"_s,
        u"میهن"_s, u"میزان"_s, u"میل"_s, u"میدان"_s, u"میوه"_s, u"مینیمم"_s, u"میکروفون"_s,
        // ها, ای, ام at the end of a stem
        u"تنها"_s, u"تنهایی"_s, u"بها"_s, u"بهای"_s, u"انتها"_s, u"انتهای"_s, u"الهام"_s, u"ابهام"_s,
        u"سهام"_s,
        // تر at the end of a stem, and the comparatives written joined
        u"دفتر"_s, u"دکتر"_s, u"خاکستر"_s, u"خاکستری"_s, u"دختر"_s, u"فیلتر"_s, u"بستر"_s, u"چتر"_s, u"متر"_s, u"بهتر"_s, u"بهترین"_s,
        u"بیشتر"_s, u"بیشترین"_s, u"کمتر"_s, u"کمترین"_s, u"مهتر"_s, u"کهتر"_s};
    return words;
}

// The written-apart compounds that are easy to type joined.
const QStringList& apartCompounds() {
    static const QStringList joined{u"آیپی"_s,   u"ویپی"_s,    u"بهروز"_s,    u"بهزودی"_s,   u"بهصرفه"_s,
                                    u"پیشفرض"_s, u"صفحهکلید"_s, u"راهانداز"_s, u"دستکم"_s,   u"هنگکنگ"_s};
    return joined;
}

// What is wrong with one Persian word (letters, marks and non-joiners), or an empty string.
QString fault(const QString& word) {
    if (word.contains(QChar(0x064A)) || word.contains(QChar(0x0643)) || word.contains(QChar(0x0649))) {
        return u"Arabic yeh or kaf instead of the Persian letter"_s;
    }
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word.at(i) != kZwnj) {
            continue;
        }
        // After a letter that does not join, a non-joiner changes nothing on screen; it is still
        // written before the plural ها and the comparative تر, so these read as one form.
        const bool beforeSuffix = word.mid(i + 1).startsWith(u"ها"_s) || word.mid(i + 1).startsWith(u"تر"_s);
        if (i == 0 || i + 1 == word.size() || word.at(i + 1) == kZwnj || (!joinsNext(word.at(i - 1)) && !beforeSuffix)) {
            return u"stray non-joiner"_s;
        }
    }
    const QStringList parts = bare(word).split(kZwnj);
    const QString& first = parts.front();
    if (!allowed().contains(first)) {
        for (const QString& prefix : {u"نمی"_s, u"برمی"_s, u"درمی"_s, u"می"_s}) {
            if (first.startsWith(prefix) && first.size() > prefix.size()) {
                return u"verb prefix می/نمی without a non-joiner"_s;
            }
        }
    }
    for (const QString& part : parts) {
        for (const QString& joined : apartCompounds()) {
            if (part.startsWith(joined)) {
                return u"compound written joined"_s;
            }
        }
        if (allowed().contains(part)) {
            continue;
        }
        // A suffix that takes a non-joiner before it when the letter before it would join it.
        struct Suffix {
            QString text;
            QString rule;
        };
        static const QList<Suffix> suffixes{
            {u"هایشان"_s, u"plural ها"_s}, {u"هایتان"_s, u"plural ها"_s}, {u"هایمان"_s, u"plural ها"_s},
            {u"هایی"_s, u"plural ها"_s},   {u"هایش"_s, u"plural ها"_s},   {u"هایم"_s, u"plural ها"_s},
            {u"های"_s, u"plural ها, or ای after a silent ه,"_s},
            {u"ها"_s, u"plural ها"_s},     {u"ترین"_s, u"comparative تر/ترین"_s},
            {u"تری"_s, u"comparative تر/ترین"_s}, {u"تر"_s, u"comparative تر/ترین"_s},
            {u"شده"_s, u"participle compound with شده"_s}, {u"سازی"_s, u"compound with سازی"_s}};
        for (const Suffix& suffix : suffixes) {
            if (!part.endsWith(suffix.text) || part.size() == suffix.text.size()) {
                continue;
            }
            const QString stem = part.left(part.size() - suffix.text.size());
            if (suffix.text == u"شده"_s && stem == u"ن"_s) {
                continue; // نشده is one word
            }
            if (joinsNext(stem.back())) {
                return suffix.rule + u" without a non-joiner"_s;
            }
        }
        // اید, ام, اند after a silent ه: the ه always joins, so the non-joiner is always needed. (ای
        // and ایم read as a plural after a letter that does not join: سرورهای.)
        for (const QString& ending : {u"هاید"_s, u"هاند"_s, u"هام"_s}) {
            if (part.endsWith(ending) && part.size() > ending.size()) {
                return u"ای/اید/ام after a silent ه without a non-joiner"_s;
            }
        }
    }
    return {};
}

QStringList words(const QString& text) {
    QStringList out;
    QString word;
    for (QChar c : text + u' ') {
        if (persianLetter(c) || persianMark(c) || c == kZwnj) {
            word += c;
        } else if (!word.isEmpty()) {
            out.append(word);
            word.clear();
        }
    }
    return out;
}

QString visible(QString word) {
    return word.replace(kZwnj, u'|');
}

} // namespace

class PersianOrthographyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rules_data();
    void rules();
    void sources();
};

void PersianOrthographyTest::rules_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("good");
    const QString z = QString(kZwnj);
    const struct {
        QString word;
        bool good;
    } rows[] = {
        {u"میشود"_s, false},        {u"می"_s + z + u"شود"_s, true},    {u"نمیکند"_s, false},
        {u"نمی"_s + z + u"کند"_s, true}, {u"برمیگزیند"_s, false},      {u"میز"_s, true},
        {u"میان"_s, true},          {u"میلیون"_s, true},             {u"میهن"_s, true},
        {u"همه"_s, true},           {u"تماس"_s, true},               {u"سایتها"_s, false},
        {u"سایت"_s + z + u"ها"_s, true}, {u"بستههای"_s, false},        {u"بسته"_s + z + u"های"_s, true},
        {u"سرورها"_s, true},        {u"تنها"_s, true},               {u"انتهای"_s, true},
        {u"شدهاید"_s, false},       {u"شده"_s + z + u"اید"_s, true},  {u"کردهام"_s, false},
        {u"شدهاند"_s, false},       {u"برنامهای"_s, false},            {u"تازه"_s + z + u"ای"_s, true},
        {u"سریعترین"_s, false},     {u"سریع"_s + z + u"ترین"_s, true}, {u"بزرگتری"_s, false},
        {u"بیشتر"_s, true},         {u"بالاتر"_s, true},             {u"فیلتر"_s, true},
        {u"انتخابشده"_s, false},    {u"انتخاب"_s + z + u"شده"_s, true}, {u"نشده"_s, true},
        {u"ذخیرهشدهٔ"_s, false},    {u"فعالسازی"_s, false},          {u"آیپی"_s, false},
        {u"آی"_s + z + u"پی"_s, true}, {u"بهروزرسانی"_s, false},      {u"به"_s + z + u"صرفه"_s, true},
        {u"سرور"_s + z + u"ها"_s, true}, {u"رو"_s + z + u"ی"_s, false}, {z + u"ها"_s, false},         {u"كد"_s, false},
        {u"مي"_s, false}};
    for (const auto& row : rows) {
        QTest::newRow(visible(row.word).toUtf8()) << row.word << row.good;
    }
}

void PersianOrthographyTest::rules() {
    QFETCH(QString, word);
    QFETCH(bool, good);
    QCOMPARE(fault(word).isEmpty(), good);
}

void PersianOrthographyTest::sources() {
    const QString root = QStringLiteral(ZENTREL_SOURCE_DIR);
    QStringList faults;
    QSet<QString> scanned;
    for (const QString& dir : {u"quorvia"_s, u"tools"_s}) {
        QDirIterator it(root + u'/' + dir, {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = path.mid(root.size() + 1);
            for (const Text& t : literals(path, name)) {
                const QStringList found = words(t.text);
                if (found.isEmpty()) {
                    continue;
                }
                scanned.insert(name.section(u'/', 0, 1));
                for (const QString& w : found) {
                    const QString why = fault(w);
                    if (!why.isEmpty()) {
                        faults.append(t.where + u": "_s + visible(w) + u" ("_s + why + u')');
                    }
                }
            }
        }
    }
    // The scan reached the client's texts and the account server's.
    QVERIFY2(scanned.contains(u"quorvia/ui"_s) && scanned.contains(u"quorvia/core"_s) &&
                 scanned.contains(u"tools/account_server"_s),
             qPrintable(QStringList(scanned.cbegin(), scanned.cend()).join(u", ")));
    QVERIFY2(faults.isEmpty(), qPrintable(u"\n"_s + faults.join(u'\n')));
}

QTEST_GUILESS_MAIN(PersianOrthographyTest)
#include "test_persian_orthography.moc"
