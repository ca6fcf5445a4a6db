// The outputs of the commands the client runs, and the PowerShell quoting of the text it embeds.
// The input is three parts cut at NULs: the PowerShell UUID output, the reg output, and a text
// (a folder name, a DNS or route listing).
#include "fuzz/fuzz_support.h"
#include "quorvia/platform/signal_reader.h"
#include "quorvia/platform/tunnel_os.h"

#include <QRegularExpression>

using namespace quorvia;
using namespace Qt::StringLiterals;

namespace {

bool isPowerShellQuote(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\'' || (u >= 0x2018 && u <= 0x201B);
}

// Reads a single-quoted PowerShell string whose opening quote is just before `from`, the way
// PowerShell's tokenizer does: two quote characters in a row stand for the second one, a lone one
// ends the string. Gives the text and sets `end` just past the closing quote; nothing when the
// string never ends.
std::optional<QString> readSingleQuoted(const QString& source, qsizetype from, qsizetype& end) {
    QString text;
    for (qsizetype i = from; i < source.size(); ++i) {
        if (!isPowerShellQuote(source[i])) {
            text.append(source[i]);
            continue;
        }
        if (i + 1 < source.size() && isPowerShellQuote(source[i + 1])) {
            text.append(source[i + 1]);
            ++i;
            continue;
        }
        end = i + 1;
        return text;
    }
    return std::nullopt;
}

void checkQuoting(const QString& text) {
    const QString quoted = tunnel_os::powerShellQuoted(text);
    qsizetype end = 0;
    const std::optional<QString> read = readSingleQuoted(quoted + u'\'', 0, end);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK_MSG(*read == text, text);
    FUZZ_CHECK(end == quoted.size() + 1); // the added quote closes it, nothing before it does

    // Embedded in the command, the folder ends exactly where the command goes on.
    const QString command = tunnel_os::killStaleArguments(text).last();
    const QString opening = u"$_.ExecutablePath.StartsWith('"_s;
    const qsizetype at = command.indexOf(opening);
    FUZZ_CHECK(at >= 0);
    const std::optional<QString> folder = readSingleQuoted(command, at + opening.size(), end);
    FUZZ_CHECK(folder && *folder == text);
    const QString reference = tunnel_os::killStaleArguments(u"x"_s).last();
    FUZZ_CHECK_MSG(command.mid(end) == reference.mid(reference.indexOf(u"x'"_s) + 2), command);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> pieces = fuzz::parts(fuzz::bytes(data, size), 3);
    // Command output is read as UTF-8, as CommandResult::text() does.
    const QString powershell = QString::fromUtf8(pieces[0]);
    const QString reg = QString::fromUtf8(pieces[1]);
    const QString text = QString::fromUtf8(pieces[2]);

    const DeviceSignals found = parseWindowsSignals(powershell, reg);
    static const QRegularExpression uuidShape(u"^[0-9A-Fa-f-]{16,64}$"_s);
    static const QRegularExpression guidShape(u"^[0-9A-Fa-f]{8}-[0-9A-Fa-f-]{20,}$"_s);
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        FUZZ_CHECK(it.key() == u"bios_uuid" || it.key() == u"machine_guid");
        FUZZ_CHECK(!isConstantHardwareId(it.value()));
    }
    if (found.contains(u"bios_uuid"_s)) {
        FUZZ_CHECK(uuidShape.match(found[u"bios_uuid"_s]).hasMatch() && powershell.contains(found[u"bios_uuid"_s]));
    }
    if (found.contains(u"machine_guid"_s)) {
        FUZZ_CHECK(guidShape.match(found[u"machine_guid"_s]).hasMatch() && reg.contains(found[u"machine_guid"_s]));
    }

    checkQuoting(text);

    const QString word = tunnel_os::firstWord(text);
    FUZZ_CHECK(text.contains(word));
    // Split at ASCII white space only; other spaces stay inside (and no address has them).
    FUZZ_CHECK(std::none_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x80 && c.isSpace(); }));
    FUZZ_CHECK(word.isEmpty() == text.trimmed().isEmpty());

    // The POSIX counterparts read the same kind of text.
    const QString route = tunnel_os::defaultRouteInterface(text);
    FUZZ_CHECK(route.isEmpty() || text.contains(route));
    for (const QString& server : tunnel_os::resolvectlServers(text) + tunnel_os::resolvConfServers(text)) {
        // An address is taken from the text as it stands ("#name" after it cut off); an empty
        // piece can come out of a bare "#name" and is refused later with any unusable address.
        FUZZ_CHECK(text.contains(server));
    }
    return 0;
}
