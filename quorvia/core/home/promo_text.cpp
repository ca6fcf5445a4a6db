/*
 * Builds the promotion texts from the user's state and the public configuration, keeping nothing
 * between calls. The upsell first reduces the user to one quota state, then returns at the first
 * text that fits it; the refill time is worked out only for the states whose free time comes back.
 * The share address starts from the same message as the plain recommendation and takes the link
 * out again, because the link travels in its own query parameter.
 */
#include "quorvia/core/home/promo_text.h"

#include "quorvia/core/state/l10n.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvia {

namespace {

// When the free time refills, from the user's reset time against the server's clock.
QString refillText(const std::optional<UserState>& user) {
    const double reset = user ? user->resetAt : 0;
    const double left = user ? reset - user->serverNow() : 0;
    // No user and no reset time both arrive here as 0. The negated comparisons also catch NaN,
    // which fails every comparison, so the arithmetic below sees only finite, positive seconds.
    if (!(reset > 0) || !(left > 0) || !std::isfinite(left)) {
        return tr(u"soon"_s, u"به\u200cزودی"_s);
    }
    // Rounded up to whole hours: 5400 s left is 1.5 and reads "in about 2 hours", while 3000 s
    // gives 1 and falls through to the last text.
    const double hours = std::ceil(left / 3600.0);
    if (hours > 1) {
        // The cap keeps a huge reset time within the range of qint64, since converting a larger
        // double is undefined.
        const QString h = QString::number(static_cast<qint64>(std::min(hours, 1e15)));
        return tr(u"in about "_s + h + u" hours"_s, u"حدود "_s + isolated(h) + u" ساعت دیگر"_s);
    }
    return tr(u"in less than an hour"_s, u"کمتر از یک ساعت دیگر"_s);
}

} // namespace

UpsellText upsellText(const std::optional<UserState>& user) {
    QString state = u"used_up"_s;
    if (user) {
        // A user with at least one gift hour gets the gift text whatever the quota state says,
        // except for "gift_device", which has its own explanation. With giftHours 24 and
        // "device_used", the result is "gift_ended".
        state = (user->giftHours >= 1 && user->quotaState != u"gift_device"_s) ? u"gift_ended"_s : user->quotaState;
    }
    if (state == u"gift_ended"_s) {
        return {tr(u"Your free gift is over"_s, u"هدیهٔ رایگان شما تمام شد"_s),
                tr(u"You have used your free connection time, or its time limit has passed. Get Premium to keep "
                   u"connecting."_s,
                   u"زمان اتصال هدیهٔ شما تمام شده یا مهلتش گذشته است. برای ادامهٔ استفاده اشتراک بگیرید."_s)};
    }
    if (state == u"gift_device"_s) {
        return {tr(u"This device already had the free gift"_s, u"این دستگاه قبلاً هدیهٔ رایگان را گرفته است"_s),
                tr(u"The free gift is once per device, even with another account. Get Premium to connect."_s,
                   u"هدیهٔ رایگان برای هر دستگاه یک بار است، حتی اگر با حساب دیگری بوده. برای اتصال اشتراک بگیرید."_s)};
    }
    if (state == u"free_off"_s) {
        return {tr(u"Get connected with Premium"_s, u"با اشتراک ویژه وصل شوید"_s),
                tr(u"Free use is not available right now. Choose a plan to connect."_s,
                   u"الان استفادهٔ رایگان فعال نیست. برای اتصال یک بسته انتخاب کنید."_s)};
    }
    // The states handled above promise no refill; both texts from here on name one.
    const QString refill = refillText(user);
    if (state == u"device_used"_s) {
        return {tr(u"This device has used today's free time"_s, u"سهمیهٔ رایگان امروز این دستگاه تمام شده"_s),
                tr(u"This device already used its free time today, even if it was with another account. It refills "_s +
                       refill + u", or get Premium to connect now."_s,
                   u"این دستگاه سهمیهٔ رایگان امروزش را استفاده کرده است، حتی اگر با حساب دیگری بوده. "_s + refill +
                       u" دوباره پر می\u200cشود؛ یا همین حالا اشتراک بگیرید."_s)};
    }
    // Also the fallback for a quota state not named above, so an unfamiliar value still gets a
    // usable text.
    return {tr(u"Today's free time is used up"_s, u"سهمیهٔ رایگان امروز تمام شد"_s),
            tr(u"It refills "_s + refill + u". To connect now without limits, get Premium."_s,
               refill + u" دوباره پر می\u200cشود. برای اتصال همین حالا و بدون محدودیت، اشتراک بگیرید."_s)};
}

QString offerDuration(qint64 hours) {
    // 48 gives "2 days", but 36 stays "36 hours" rather than being rounded to days.
    if (hours % 24 != 0) {
        const QString h = QString::number(hours);
        return tr(h + u" hours"_s, isolated(h) + u" ساعت"_s);
    }
    const QString d = QString::number(hours / 24);
    return tr(d + u" days"_s, isolated(d) + u" روز"_s);
}

QString shareMessage(const PublicConfig& config) {
    QStringList lines{tr(u"zentrel: fast and private connection. Download it here:"_s,
                         u"zentrel؛ اتصال سریع و امن. از اینجا دانلود کن:"_s)};
    if (!config.shareUrl.isEmpty()) {
        lines << config.shareUrl;
    }
    if (!config.channelLink.isEmpty()) {
        lines << tr(u"Telegram channel: "_s, u"کانال تلگرام: "_s) + config.channelLink;
    }
    return lines.join(u'\n');
}

QUrl telegramShareUrl(const PublicConfig& config, QStringView host) {
    QString text = shareMessage(config);
    const QString& link = config.shareUrl;
    if (!link.isEmpty()) {
        // With a channel line after it, the link goes together with its line feed, so no blank
        // line is left in the middle of the text.
        const qsizetype withBreak = text.indexOf(link + u'\n');
        if (withBreak >= 0) {
            text.remove(withBreak, link.size() + 1);
        }
        // Without a channel line the link comes last and has no line feed after it, so it is
        // removed here; trimmed() below drops the line feed left before it.
        const qsizetype rest = text.indexOf(link);
        if (rest >= 0) {
            text.remove(rest, link.size());
        }
    }
    // Encoding each value by itself turns an "&" or "=" inside the link into %26 or %3D, so it
    // cannot split the parameters. The result is plain ASCII, which fromLatin1() carries over
    // unchanged.
    const QByteArray query = "url=" + QUrl::toPercentEncoding(link) + "&text=" + QUrl::toPercentEncoding(text.trimmed());
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(host.toString());
    url.setPath(u"/share/url"_s);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

} // namespace quorvia
