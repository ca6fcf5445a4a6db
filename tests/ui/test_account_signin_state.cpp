// The sign-in dialog's rules without its widget: modes, local checks, what each answer does to
// the security-code challenge and the typed digits, the digits filter, Enter routing and the
// answers that arrive after the dialog closed. Also the decoding of hostile captcha pictures.
#include "tests/core/account_fixture.h"
#include "quorvia/ui/account/captcha_image.h"
#include "quorvia/ui/account/login_state.h"
#include "tests/ui/account_ui_fixture.h"

#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace quorvia;
using namespace quorvia::testing;

using Field = LoginDialogState::Field;
// Makes Field storable in a QVariant, which is how QSignalSpy keeps signal arguments and how
// lastFocus reads them back.
Q_DECLARE_METATYPE(Field)

namespace {

// Two distinct ids let a test tell whether the state still holds the first picture or has moved on
// to the second.
const std::string kId1 = "captcha-one-0123456789";
const std::string kId2 = "captcha-two-0123456789";

// A text member of the last body POSTed to `path`.
QString sent(const QuietAccountFixture& f, const QByteArray& path, const char* member) {
    // Takes the newest recorded request, so the caller must already have sent at least one to this
    // path.
    const Json body = f.server.requestsTo("POST", path).last().json();
    // A member absent from the body comes back as an empty string, so a comparison with a real id
    // fails instead of throwing.
    return QString::fromStdString(body.value(member, std::string()));
}

// Reads the newest focus request. The spy must hold at least one entry, so callers that may have
// none check its size first.
Field lastFocus(const QSignalSpy& spy) {
    return spy.last().at(0).value<Field>();
}

// CRC-32 of PNG chunks (ISO 3309), to craft headers that libpng accepts.
quint32 crc32(const QByteArray& data) {
    // The register starts as all ones, so leading zero bytes still change the result.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // The cast keeps a byte of 0x80 or more, such as 0x89, from being sign-extended and
        // flipping the upper 24 bits of the register.
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k) {
            // The subtraction gives all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only when a 1 is shifted out. Bits are taken lowest first,
            // hence the reversed polynomial and the right shift.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    // The final inversion belongs to the PNG checksum. With empty data the register is still all
    // ones, so the result is 0.
    return ~crc;
}

// Overwrites four existing bytes, highest first, through shifts of 24, 16, 8 and 0. For example
// 30000 (0x7530) becomes 00 00 75 30. The array must already reach at + 3, since nothing is
// appended.
void putBigEndian(QByteArray& bytes, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
    }
}

// A valid PNG whose header claims other dimensions (with a correct header checksum).
QByteArray claimSize(QByteArray png, quint32 width, quint32 height) {
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), ... CRC after 13 bytes of data.
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    // The checksum covers the chunk type and its data, 4 + 13 = 17 bytes from offset 12, and is
    // stored right behind them at 12 + 17 = 29. It has to come after both size writes, or the
    // header would be refused for its checksum and the claimed size never looked at.
    putBigEndian(png, 29, crc32(png.mid(12, 17)));
    return png;
}

// Peak resident memory of this process in kB since the last reset (Linux).
qint64 peakKb() {
    // Where this file or the line sought below does not exist the result is -1, which the caller
    // treats as "not measurable".
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The content is read in one go because files under /proc report a size of zero.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // The prefix is six characters long. What remains is padding, the number and a unit,
            // so "VmHWM:   5120 kB" gives 5120.
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Writing 5 here makes the kernel lower the recorded peak to the current resident size, so a later
// peakKb shows only growth from this point on. Returns false where the file cannot be opened, and
// the memory check is then skipped.
bool resetPeak() {
    QFile refs(u"/proc/self/clear_refs"_s);
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

// Each test builds its own fixture, prepares the server's answers and drives a LoginDialogState
// directly, awaiting its calls. The fixture is declared before the state, so the state is
// destroyed first, while the controller it uses still exists.
class SignInStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row. The tests compare complete English
    // messages, so the language must be set before any text is produced.
    void init() { useLanguage(AppLang::en); }

    void prefillFollowsTheModes() {
        QuietAccountFixture f(Json{{"last_account", "bob"}});
        LoginDialogState state(f.make());
        QCOMPARE(state.name(), u"bob"_s);
        QVERIFY(!state.create());
        state._setMode(true);
        QVERIFY(state.name().isEmpty()); // a new account starts from an empty name
        state._setMode(false);
        QCOMPARE(state.name(), u"bob"_s);
        // A name typed before switching stays.
        state.setName(u"carol"_s);
        // Unlike the name, the repeated password does not survive the switch to create mode.
        state.setRepeat(u"x"_s);
        state._setMode(true);
        QCOMPARE(state.name(), u"carol"_s);
        QVERIFY(state.repeat().isEmpty());
    }

    // Local refusals of the create form: a message in the registration wording, no request.
    void createRefusedLocally_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("error");
        QTest::newRow("mismatch") << u"newuser"_s << u"good-pass-1"_s << u"good-pass-2"_s
                                  << u"The two passwords don't match."_s;
        // This row breaks two rules at once, a reserved name and unequal passwords, and so fixes
        // their order: the name is judged first.
        QTest::newRow("reserved name wins over mismatch")
            << u"admin"_s << u"good-pass-1"_s << u"other"_s << u"This username is not available. Choose another one."_s;
        // The password differs from the name only in letter case, so the comparison has to ignore
        // case. The repeat matches, which keeps the mismatch message from hiding this one.
        QTest::newRow("password is the name") << u"newuser"_s << u"NewUser"_s << u"NewUser"_s
                                              << u"The password must not be the same as the username."_s;
    }
    void createRefusedLocally() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, repeat);
        QFETCH(QString, error);
        QuietAccountFixture f;
        // The second argument opens the state in create mode without a call to _setMode.
        LoginDialogState state(f.make(), true);
        state.setName(name);
        state.setPassword(password);
        state.setRepeat(repeat);
        await(state._submit());
        QCOMPARE(state.error(), error);
        QVERIFY(!state.busy());
        // The count of zero proves the refusal was made locally, not by the server.
        QCOMPARE(f.server.count("POST", "/api/auth/register"), 0);
        QCOMPARE(state.password(), password); // nothing typed is lost
    }

    void blankDigitsAreRefusedWithFocus() {
        QuietAccountFixture f;
        // The first submit has to bring a challenge, since blank digits matter only while a
        // picture is shown.
        f.server.script("POST", "/api/auth/password-login", 403,
                        Json{{"ok", false}, {"code", "captcha_required"}, {"captcha", captchaJson(kId1)}});
        LoginDialogState state(f.make());
        QSignalSpy focus(&state, &LoginDialogState::focusRequested);
        state.setName(u"alice"_s);
        state.setPassword(u"secret-pass"_s);
        await(state._submit());
        QVERIFY(state.captchaShown());
        QCOMPARE(f.server.count("POST", "/api/auth/password-login"), 1);
        state.setCaptchaCode(u"   "_s); // filtered to nothing
        await(state._submit());
        QCOMPARE(state.error(), u"Type the digits shown in the picture."_s);
        QCOMPARE(lastFocus(focus), Field::captcha);
        // Still the one request from before: the second submit stopped at the local check.
        QCOMPARE(f.server.count("POST", "/api/auth/password-login"), 1);
    }

    // What a failed sign-in does to a shown challenge and the typed digits.
    void answersAndTheChallenge_data() {
        // Status, code and withCaptcha shape the answer to the second submit; the other columns
        // describe the state after it.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<bool>("withCaptcha");
        QTest::addColumn<QString>("expectedId"); // empty: no challenge
        QTest::addColumn<QString>("expectedDigits");
        QTest::addColumn<bool>("focusDigits");
        QTest::newRow("captcha_wrong with a new picture")
            << 403 << QByteArray("captcha_wrong") << true << QString::fromStdString(kId2) << QString() << true;
        QTest::newRow("captcha_required with a picture")
            << 403 << QByteArray("captcha_required") << true << QString::fromStdString(kId2) << QString() << true;
        // The picture is replaced and the digits are emptied as in the rows above, but the focus
        // is not sent to the digits.
        QTest::newRow("bad_credentials with a picture: no focus")
            << 401 << QByteArray("bad_credentials") << true << QString::fromStdString(kId2) << QString() << false;
        QTest::newRow("bad_credentials without a picture removes it")
            << 401 << QByteArray("bad_credentials") << false << QString() << QString() << false;
        QTest::newRow("rate_limited without a picture removes it")
            << 429 << QByteArray("rate_limited") << false << QString() << QString() << false;
        // The code of this row is never sent. It selects a body that says ok but lacks a session
        // token, which must not cost the user the picture or the digits.
        QTest::newRow("bad_response keeps picture and digits")
            << 200 << QByteArray("bad_response") << false << QString::fromStdString(kId1) << u"12345"_s << false;
    }
    void answersAndTheChallenge() {
        QFETCH(int, status);
        QFETCH(QByteArray, code);
        QFETCH(bool, withCaptcha);
        QFETCH(QString, expectedId);
        QFETCH(QString, expectedDigits);
        QFETCH(bool, focusDigits);
        QuietAccountFixture f;
        // The two queued answers are used in order: this one puts up the first picture, the row's
        // own answer then meets it.
        f.server.enqueue("POST", "/api/auth/password-login",
                         Answer::json(403, Json{{"ok", false}, {"code", "captcha_required"}, {"captcha", captchaJson(kId1)}}));
        Json second = code == "bad_response" ? Json{{"ok", true}} // no session token
                                             : Json{{"ok", false}, {"code", code.toStdString()}};
        if (withCaptcha) {
            second["captcha"] = captchaJson(kId2);
        }
        f.server.enqueue("POST", "/api/auth/password-login", Answer::json(status, second));
        LoginDialogState state(f.make());
        state.setName(u"alice"_s);
        state.setPassword(u"secret-pass"_s);
        await(state._submit());
        QCOMPARE(state.captcha()->id, QString::fromStdString(kId1));
        // Digits must be present before the second submit, or the rows could not tell cleared
        // digits from kept ones.
        state.setCaptchaCode(u"12345"_s);
        // Created after the first submit, so the focus request caused by the first picture is not
        // counted for the row.
        QSignalSpy focus(&state, &LoginDialogState::focusRequested);
        await(state._submit());
        QCOMPARE(sent(f, "/api/auth/password-login", "captcha_id"), QString::fromStdString(kId1));
        // No challenge is mapped to an empty id, which equals the empty expectedId of the rows
        // that remove it.
        QCOMPARE(state.captcha() ? state.captcha()->id : QString(), expectedId);
        QCOMPARE(state.captchaCode(), expectedDigits);
        // The size test comes first because lastFocus needs an entry. Rows expecting false still
        // allow a focus request for another field.
        QCOMPARE(focus.size() > 0 && lastFocus(focus) == Field::captcha, focusDigits);
        QVERIFY(!state.error().isEmpty());
        QCOMPARE(state.password(), u"secret-pass"_s); // never cleared by a failure
        QVERIFY(!state.busy());
    }

    void networkFailureKeepsPictureAndDigits() {
        QuietAccountFixture f;
        f.server.enqueue("POST", "/api/auth/password-login",
                         Answer::json(403, Json{{"ok", false}, {"code", "captcha_required"}, {"captcha", captchaJson(kId1)}}));
        LoginDialogState state(f.make());
        state.setName(u"alice"_s);
        state.setPassword(u"secret-pass"_s);
        await(state._submit());
        state.setCaptchaCode(u"۱۲۳۴۵"_s);
        // The connection breaks while the answer is under way, so no refusal arrives that could
        // replace or remove the challenge.
        f.server.enqueue("POST", "/api/auth/password-login", Answer::closeMidAnswer());
        await(state._submit());
        QCOMPARE(state.error(), u"Couldn't reach the server. Check your internet connection."_s);
        QCOMPARE(state.captcha()->id, QString::fromStdString(kId1));
        QCOMPARE(state.captchaCode(), u"۱۲۳۴۵"_s);
        // The digits went out as typed.
        QCOMPARE(sent(f, "/api/auth/password-login", "captcha_answer"), u"۱۲۳۴۵"_s);
    }

    void successAndTheBusyGuard() {
        QuietAccountFixture f;
        // The delay keeps the first submit running while the calls below try to interfere with it.
        f.server.script("POST", "/api/auth/password-login", Answer::json(200, loginAnswer("alice")).after(150));
        LoginDialogState state(f.make());
        QSignalSpy done(&state, &LoginDialogState::succeeded);
        state.setName(u"  Alice "_s);
        state.setPassword(u"secret-pass"_s);
        // Not awaited yet: the call sets the busy flag before it first waits, which the next line
        // relies on.
        auto first = state._submit();
        QVERIFY(state.busy());
        state._setMode(true); // refused while busy
        QVERIFY(!state.create());
        await(state._submit()); // ignored while busy
        await(state._refreshCaptcha()); // refused while a submit runs
        await(std::move(first));
        // One success and one login request show that the second submit was dropped, not queued
        // for later.
        QCOMPARE(done.size(), 1);
        QCOMPARE(f.server.count("POST", "/api/auth/password-login"), 1);
        QCOMPARE(f.server.count("POST", "/api/auth/captcha"), 0);
        QCOMPARE(f.controller->state().signedInAccount, u"alice"_s);
    }

    void lateAnswersAreDropped() {
        QuietAccountFixture f;
        f.server.script("POST", "/api/auth/password-login",
                        Answer::json(401, refusal("bad_credentials")).after(150));
        auto state = std::make_unique<LoginDialogState>(f.make());
        QSignalSpy changes(state.get(), &LoginDialogState::changed);
        state->setName(u"alice"_s);
        state->setPassword(u"wrong-pass"_s);
        auto pending = state->_submit();
        state->close();
        // Counted after close(), so a signal sent by the closing itself is not blamed on the late
        // answer.
        const int before = changes.size();
        await(std::move(pending));
        QCOMPARE(changes.size(), before);
        QVERIFY(state->error().isEmpty());
        // And when the state is gone altogether.
        state->setPassword(u"x"_s);
        auto reopened = std::make_unique<LoginDialogState>(*f.controller);
        reopened->setName(u"alice"_s);
        reopened->setPassword(u"wrong-pass"_s);
        auto orphan = reopened->_submit();
        // Destroys the state while its submit is still waiting. The test keeps the pending
        // operation, so it can still be run to its end below.
        reopened.reset();
        await(std::move(orphan)); // resumes into nothing: AddressSanitizer would say so
    }

    void refreshCaptcha() {
        QuietAccountFixture f;
        f.server.enqueue("POST", "/api/auth/password-login",
                         Answer::json(403, Json{{"ok", false}, {"code", "captcha_required"}, {"captcha", captchaJson(kId1)}}));
        LoginDialogState state(f.make());
        state.setName(u"alice"_s);
        state.setPassword(u"secret-pass"_s);
        await(state._submit());
        state.setCaptchaCode(u"999"_s);
        QSignalSpy focus(&state, &LoginDialogState::focusRequested);

        // A failed refresh keeps the old picture and shows the message.
        f.server.enqueue("POST", "/api/auth/captcha", Answer::json(429, refusal("rate_limited")));
        await(state._refreshCaptcha());
        QCOMPARE(state.captcha()->id, QString::fromStdString(kId1));
        QCOMPARE(state.error(), u"Too many sign-in attempts. Please wait a few minutes and try again."_s);
        // The old digits' field gets no focus request, because there is no new picture to read.
        QCOMPARE(focus.size(), 0);
        // The request names the picture being replaced.
        QCOMPARE(sent(f, "/api/auth/captcha", "captcha_id"), QString::fromStdString(kId1));

        // A successful refresh changes everything together: new id, empty digits, the earlier
        // error gone and the focus on the digits.
        f.server.enqueue("POST", "/api/auth/captcha", Answer::json(200, Json{{"ok", true}, {"captcha", captchaJson(kId2)}}));
        await(state._refreshCaptcha());
        QCOMPARE(state.captcha()->id, QString::fromStdString(kId2));
        QVERIFY(state.captchaCode().isEmpty());
        QVERIFY(state.error().isEmpty());
        QCOMPARE(lastFocus(focus), Field::captcha);
        QVERIFY(!state.captchaLoading());
    }

    void digitsFilter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("ASCII digits") << u"12345"_s << u"12345"_s;
        QTest::newRow("letters are dropped") << u"1a2b3"_s << u"123"_s;
        // The limit is eight digits, and the first eight are the ones kept.
        QTest::newRow("a ninth digit is refused") << u"123456789"_s << u"12345678"_s;
        QTest::newRow("Persian digits") << u"۱۲۳۴۵"_s << u"۱۲۳۴۵"_s;
        QTest::newRow("Arabic-Indic digits") << u"٠١٢٣٤٥٦٧٨٩"_s << u"٠١٢٣٤٥٦٧"_s;
        // Each digit stays in the script it was typed in, even within a mix; only the spaces go.
        QTest::newRow("mixed with spaces") << u" 1 ۲ ٣ "_s << u"1۲٣"_s;
        // Unicode counts these as decimal digits too, so a general digit test would let them
        // through. The filter has to accept just the ASCII, Persian and Arabic-Indic ranges.
        QTest::newRow("other digit scripts are refused") << u"१२३"_s << QString();
        QTest::newRow("full-width digits are refused") << u"１２"_s << QString();
    }
    void digitsFilter() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(filterCaptchaDigits(typed), kept);
        QuietAccountFixture f;
        LoginDialogState state(f.make());
        // The same rows go through the setter, which shows that the state applies the filter
        // itself and does not rely on the widget.
        state.setCaptchaCode(typed);
        QCOMPARE(state.captchaCode(), kept);
    }

    void enterRouting() {
        QuietAccountFixture f;
        f.server.enqueue("POST", "/api/auth/password-login",
                         Answer::json(403, Json{{"ok", false}, {"code", "captcha_required"}, {"captcha", captchaJson(kId1)}}));
        LoginDialogState state(f.make());
        QSignalSpy focus(&state, &LoginDialogState::focusRequested);
        state.enterPressed(Field::username);
        QCOMPARE(lastFocus(focus), Field::password);
        state.setName(u"alice"_s);
        state.setPassword(u"secret-pass"_s);
        state.enterPressed(Field::password); // no captcha: submits
        // enterPressed gives nothing to await, so the request and the picture are polled for.
        QTRY_COMPARE(f.server.count("POST", "/api/auth/password-login"), 1);
        QTRY_VERIFY(state.captchaShown());
        // The arriving challenge asks for the digits' focus as well. Without clearing, the next
        // check could pass on that older entry.
        focus.clear();
        state.enterPressed(Field::password); // with a captcha: to the digits
        QCOMPARE(lastFocus(focus), Field::captcha);
        state._setMode(true);
        state.enterPressed(Field::password); // create mode: to the repeat field
        QCOMPARE(lastFocus(focus), Field::repeat);
        // Still one request: neither of the last two key presses submitted anything.
        QCOMPARE(f.server.count("POST", "/api/auth/password-login"), 1);
    }

    void configurationFollowedWhileOpen() {
        QuietAccountFixture f;
        LoginDialogState state(f.make());
        QSignalSpy changes(&state, &LoginDialogState::changed);
        QVERIFY(state.supportLink().isEmpty());
        f.server.script("GET", "/api/public/config", 200,
                        Json{{"ok", true}, {"support", {{"telegram", "https://t.me/+AbCdEfGh12"}}}});
        await(f.controller->refreshConfig());
        QVERIFY(changes.size() >= 1);
        QCOMPARE(state.supportLink(), u"https://t.me/+AbCdEfGh12"_s);
        state.close();
        // Emptied after close(), so the refresh below must leave the count at exactly zero: a
        // closed state no longer reports the controller's changes.
        changes.clear();
        await(f.controller->refreshConfig());
        QCOMPARE(changes.size(), 0);
    }

    // Hostile pictures: an empty image, never a crash, never the claimed allocation.
    void hostileCaptchaPictures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        const QByteArray good = pngBytes();
        QByteArray randomBytes(4096, Qt::Uninitialized);
        // The fixed seed gives the same bytes in every run, so a failure can be repeated.
        QRandomGenerator generator(17);
        for (char& c : randomBytes) {
            c = char(generator.bounded(256));
        }
        QByteArray corrupt = good;
        // The first 60 and last 20 bytes stay intact. The signature and header take the first 33
        // and the closing chunk the last 12, so the damage lies between a good start and a good
        // end.
        for (qsizetype i = 60; i < corrupt.size() - 20; ++i) {
            corrupt[i] = char(corrupt[i] ^ 0x5A);
        }
        // A perfectly valid picture in another format, to show that the decoder accepts PNG only
        // and does not go by whatever Qt can read.
        QImage photo(200, 70, QImage::Format_RGB32);
        photo.fill(Qt::gray);
        QByteArray jpeg;
        QBuffer jpegBuffer(&jpeg);
        jpegBuffer.open(QIODevice::WriteOnly);
        photo.save(&jpegBuffer, "JPEG");
        QTest::newRow("a good picture") << good << true;
        // At four bytes a pixel this claim would need about 3.6 GB, so it has to be refused before
        // the pixels are allocated.
        QTest::newRow("claims 30000 x 30000") << claimSize(good, 30000, 30000) << false;
        QTest::newRow("claims 0 x 70") << claimSize(good, 0, 70) << false;
        // The header is consistent and the size moderate, but the pixel data runs out early. A
        // partly filled picture must count as a failure.
        QTest::newRow("claims 1200 x 420 with data for less") << claimSize(good, 1200, 420) << false;
        QTest::newRow("truncated") << good.left(good.size() / 2) << false;
        QTest::newRow("corrupt data with a whole end") << corrupt << false;
        QTest::newRow("JPEG") << jpeg << false;
        QTest::newRow("random bytes") << randomBytes << false;
        // Eight bytes of signature followed directly by the 12-byte closing chunk, with no header
        // or pixels between them.
        QTest::newRow("signature and end only") << good.left(8) + good.right(12) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void hostileCaptchaPictures() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        // Qt keeps this limit for the whole process, so a decoder that changes it must put it
        // back, on failure too.
        const int limitBefore = QImageReader::allocationLimit();
        const bool measured = resetPeak();
        // The order matters: reset the peak, read it, decode, read it again. Anything large done
        // in between would be counted as the decoder's.
        const qint64 before = peakKb();
        const QImage image = decodeCaptchaImage(bytes);
        const qint64 grown = peakKb() - before;
        QCOMPARE(!image.isNull(), decodes);
        QCOMPARE(QImageReader::allocationLimit(), limitBefore);
        // Without a working reset or a readable peak the difference means nothing, so only the
        // decoding result is checked.
        if (measured && before > 0) {
            qInfo("peak memory growth while decoding: %lld kB", grown);
            // The bound is 16 MB, far below the 3.6 GB claimed by the largest row, yet with room
            // for ordinary allocations.
            QVERIFY2(grown < 16 * 1024, qPrintable(u"peak grew by %1 kB"_s.arg(grown)));
        }
    }
};

QTEST_MAIN(SignInStateTest)
#include "test_account_signin_state.moc"
