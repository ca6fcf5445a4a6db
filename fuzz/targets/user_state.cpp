// The user state after parseJson, and its cache form: what is written to the state store reads
// back as the same record, and the derived values stay in range.
#include "fuzz/fuzz_support.h"
#include "quorvia/base/json.h"
#include "quorvia/core/backend/user_state.h"

#include <cmath>

using namespace quorvia;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> document = parseJson(fuzz::bytes(data, size));
    if (!document) {
        return 0;
    }
    // A fixed clock: the skew measured from "server_time" must not depend on when the input runs.
    const ManualClock clock;
    const UserState s = UserState::fromJson(*document, clock.clock());

    FUZZ_CHECK(!s.quotaState.isEmpty());
    FUZZ_CHECK(s.account == s.account.trimmed());
    FUZZ_CHECK(std::isfinite(s.clockSkew) && std::isfinite(s.giftEndsAt) && std::isfinite(s.resetAt) &&
               std::isfinite(s.premiumDaysLeft));
    const qint64 daysLeft = s.giftDaysLeft();
    FUZZ_CHECK(daysLeft >= 0 && daysLeft <= 100000);
    FUZZ_CHECK(s.accountName() == (s.account.isEmpty() ? s.gmail : s.account));

    // The cache round trip, through the same text the state store writes.
    const QByteArray cache = dumpJson(s.toJson());
    const std::optional<Json> reread = parseJson(cache);
    FUZZ_CHECK(reread && reread->is_object());
    const UserState back = UserState::fromJson(*reread, clock.clock());
    FUZZ_CHECK_MSG(dumpJson(back.toJson()) == cache, QString::fromUtf8(cache));
    FUZZ_CHECK(back.account == s.account && back.hasPassword == s.hasPassword &&
               back.remainingSeconds == s.remainingSeconds && back.quotaState == s.quotaState &&
               back.canConnect == s.canConnect && back.adOnConnect == s.adOnConnect);
    FUZZ_CHECK(back.clockSkew == s.clockSkew);
    // The gift travels only while it has hours; its end date counts only then.
    if (s.giftHours >= 1) {
        FUZZ_CHECK(back.giftHours == s.giftHours && back.giftDaysLeft() == daysLeft);
    } else {
        FUZZ_CHECK(back.giftHours == 0);
    }

    // Copies change only what they name.
    const UserState withPassword = s.withHasPassword();
    FUZZ_CHECK(withPassword.hasPassword == true && withPassword.remainingSeconds == s.remainingSeconds);
    FUZZ_CHECK(!s.withRemainingSeconds(std::nullopt).remainingSeconds);
    FUZZ_CHECK(s._copy().toJson() == s.toJson());
    return 0;
}
