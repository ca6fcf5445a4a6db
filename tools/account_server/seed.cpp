// Demo data for a fresh local server: plans, announcements, an allowance, a gift code, a free
// offer, house ads and two server proxies that point back at this machine.
#include "tools/account_server/pictures.h"
#include "tools/account_server/server_core.h"

using namespace Qt::StringLiterals;

namespace accountserver {

// Fills the database with a working set of demo rows, writing tables directly through `_db` and
// settings through `putSetting`. Rows that refer to each other rely on fixed ids: the ad slots
// name creatives 1 and 2, and the later English updates find their rows by the same ids. The
// proxies are built from `_port`, so `setPort` has to run first; before that the member is 0 and
// both entries would carry port 0.
void ServerCore::_seedDemo() {
    // The texts are UTF-8 `const char*`, which is why they go through `QString::fromUtf8` when
    // bound. The two prices are set independently and neither is computed from the other, so a
    // price change means editing both.
    struct Plan {
        const char* name;
        int days;
        double usd;
        qint64 toman;
        const char* description;
    };
    for (const Plan& p : {Plan{"ماهانه", 30, 4.99, 290000, "یک ماه بدون محدودیت"},
                          Plan{"سه‌ماهه", 90, 12.99, 750000, "سه ماه بدون محدودیت"},
                          Plan{"سالانه", 365, 39.99, 2300000, "یک سال، به‌صرفه‌ترین"}}) {
        _db.exec(
            u"INSERT INTO plans (name, days, price_usd, price_toman, description) VALUES (?, ?, ?, ?, ?)"_s,
            {QString::fromUtf8(p.name), p.days, p.usd, p.toman, QString::fromUtf8(p.description)});
    }
    _db.exec(
        u"INSERT INTO announcements (text, severity) VALUES (?, 'info')"_s,
        {u"به zentrel خوش آمدید؛ این سرور آزمایشی روی همین رایانه اجرا می‌شود."_s});
    _db.exec(u"INSERT INTO announcements (text, severity) VALUES (?, 'success')"_s,
             {u"کد هدیهٔ DEMO-7 هفت روز اشتراک ویژه می‌دهد."_s});

    putSetting(u"daily_free_minutes"_s, 30);
    putSetting(u"latest_app_version"_s, "5.6.10");
    putSetting(u"support_telegram"_s, "https://t.me/zentrel_support");
    putSetting(u"support_channel"_s, "https://t.me/zentrel_news");
    putSetting(u"share_url"_s, "https://zentrel.example/download");
    putSetting(u"payment_mode"_s, "plisio");
    // Each inner brace list of key-value pairs becomes one object, giving an array of two. Only
    // the TRX entry has `min_usd` and `usd_rate`, so a reader must cope with their absence.
    putSetting(
        u"crypto_options"_s,
        Json::array(
            {{{"code", "USDT"}, {"name", "Tether"}, {"network", "TRC20"}},
             {{"code", "TRX"}, {"name", "Tron"}, {"network", "TRC20"}, {"min_usd", 5}, {"usd_rate", 0.25}}}));

    // The code and its 7 days are also spelled out in the second announcement above; change them
    // together.
    _db.exec(u"INSERT INTO coupons (code, days, max_uses) VALUES ('DEMO-7', 7, 1000)"_s);
    // The 48 hours and the device flag are repeated in words in the bound name (two days) and
    // description (once per device).
    _db.exec(u"INSERT INTO free_offers (name, description, hours, needs_device) VALUES (?, ?, 48, 1)"_s,
             {u"دو روز رایگان"_s, u"یک بار برای هر دستگاه"_s});

    _db.exec(u"INSERT INTO creatives (id, format, title, body, cta_text, cta_url, countdown, image)"
             " VALUES (1, 'dialog', ?, ?, ?, 'https://t.me/zentrel_news', 5, ?)"_s,
             {u"اینترنت آزاد، همیشه"_s, u"با اشتراک ویژه بدون تبلیغ و بدون محدودیت زمانی وصل شوید."_s,
              u"کانال ما"_s, renderCreativePng(150, 640, 320)});
    // This banner has no button: its text and link are empty, so the English update below sets no
    // `cta_text_en` for it.
    _db.exec(u"INSERT INTO creatives (id, format, title, body, cta_text, cta_url, countdown, image)"
             " VALUES (2, 'banner', ?, ?, '', '', 0, ?)"_s,
             {u"zentrel ویژه"_s, u"سرعت بیشتر، بدون تبلیغ"_s, renderCreativePng(35, 640, 160)});
    // The external ad after disconnecting is prepared but off: switched on, it opens a web page.
    _db.exec(u"INSERT INTO ad_slots (placement, enabled, kind, creative_id, url, min_watch_seconds) VALUES"
             " ('home_banner', 1, 'house', 2, '', 0), ('before_connect', 1, 'house', 1, '', 5),"
             " ('after_disconnect', 0, 'link', 0, 'https://zentrel.example/offers', 5),"
             " ('after_connect', 0, 'house', 1, '', 0), ('app_open', 0, 'house', 1, '', 0)"_s);

    // The house ads in English too: the client names its language when it asks for an ad.
    _db.exec(u"UPDATE creatives SET title_en = ?, body_en = ?, cta_text_en = ? WHERE id = 1"_s,
             {u"Free internet, always"_s, u"Connect with Premium: no ads and no time limit."_s, u"Our channel"_s});
    _db.exec(u"UPDATE creatives SET title_en = ?, body_en = ? WHERE id = 2"_s,
             {u"zentrel Premium"_s, u"More speed, no ads"_s});

    const Json proxies[] = {
        {{"kind", "tolva_tls"},
         {"ip", "127.0.0.1"},
         {"port", _port},
         {"country", "DE"},
         {"label", "Frankfurt (local)"},
         {"rank", 1}},
        {{"kind", "xhttp"},
         {"ip", "localhost"},
         {"port", _port},
         {"country", "NL"},
         {"label", "Amsterdam (local)"},
         {"rank", 2}},
    };
    // Incremented before use, so positions start at 1: Frankfurt gets 1 and Amsterdam 2, the same
    // as the `rank` inside their JSON.
    int position = 0;
    for (const Json& p : proxies) {
        _db.exec(u"INSERT INTO proxies (position, data) VALUES (?, ?)"_s,
                 {++position, QString::fromUtf8(quorvia::dumpJson(p))});
    }
}

} // namespace accountserver
