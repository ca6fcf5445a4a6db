/*
 * Holds the one table of routing modes, with English and Persian texts, and checks mode ids
 * against it. An id added to the table is accepted by both checking functions at once. Titles and
 * descriptions are picked by language at each call, so the table itself never has to be rebuilt.
 */
#include "quorvia/core/home/opera_mode.h"

#include "quorvia/core/state/l10n.h"

#include <array>

using namespace Qt::StringLiterals;

namespace quorvia {

QString OperaMode::title() const {
    return tr(titleEn, titleFa);
}

QString OperaMode::description() const {
    return tr(descriptionEn, descriptionFa);
}

std::span<const OperaMode> operaModes() {
    // Built on the first call and kept until the program ends, so the returned span stays valid
    // for callers that hold it.
    static const std::array<OperaMode, 3> modes{{
        {u"all"_s, u"Full tunnel"_s, u"تونل کامل"_s, u"globe"_s,
         u"Everything on your device goes through the secure tunnel. The best choice for most people."_s,
         u"همهٔ ترافیک دستگاه از تونل امن عبور می\u200cکند. بهترین انتخاب برای بیشتر کاربران."_s, true},
        {u"smart"_s, u"Smart"_s, u"هوشمند"_s, u"sparkles"_s,
         u"Sites open directly; only the ones that need it (Google, Gemini…) use the tunnel."_s,
         u"سایت\u200cها مستقیم باز می\u200cشوند؛ فقط گوگل و جمینای برای رفع خطای ۴۰۳ از پروکسی می\u200cگذرند."_s, false},
        {u"direct"_s, u"Direct"_s, u"مستقیم"_s, u"bolt"_s,
         u"Only the zentrel gateway, with no outside proxy."_s,
         u"فقط گذرگاه zentrel، بدون هیچ پروکسی خارجی."_s, false},
    }};
    return modes;
}

bool isOperaModeId(const QString& id) {
    for (const OperaMode& mode : operaModes()) {
        if (mode.id == id) {
            return true;
        }
    }
    return false;
}

QString operaModeOrDefault(const QString& id) {
    // The match is exact and case-sensitive: "smart" is kept, while "Smart" or an empty text
    // becomes "all".
    return isOperaModeId(id) ? id : u"all"_s;
}

} // namespace quorvia
