// sing-box stand-in: `sing-box run -c FILE`.
//   A configuration that a current sing-box would refuse gives one FATAL line and exit code 1.
//   SINGBOX_STANDIN_EXIT="full=3,legacy=0" makes it exit at once with that code at those levels.
//   SINGBOX_STANDIN_SOCKS_PORT: the engine port the socks outbound must use (default 8899).
#include "tools/singbox_standin/config_check.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void line(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Output to a pipe is buffered, and main stays in the event loop after its start line; without
    // the flush a waiting parent would not see it.
    std::fflush(stream);
}

// Returns the exit code so that main can print and leave in one statement.
int fatal(const QString& text) {
    line(stderr, u"FATAL[0000] "_s + text);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString configPath;
    bool run = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"run"_s) {
            // Order is free and unknown arguments are ignored. The last -c wins; one without a
            // value falls through and is reported below as a missing configuration.
            run = true;
        } else if ((args[i] == u"-c"_s || args[i] == u"--config"_s) && i + 1 < args.size()) {
            configPath = args[++i];
        }
    }
    if (!run) {
        return fatal(u"unknown command: the stand-in only runs `sing-box run -c FILE`"_s);
    }
    if (configPath.isEmpty()) {
        return fatal(u"missing configuration: give -c FILE"_s);
    }
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return fatal(u"read config at "_s + configPath + u": "_s + file.errorString());
    }
    // Reads at most 16 MiB; anything beyond that never reaches the parser.
    const std::optional<quorvia::Json> config = quorvia::parseJson(file.read(16 * 1024 * 1024));
    if (!config) {
        return fatal(u"decode config at "_s + configPath + u": invalid JSON"_s);
    }
    bool portOk = false;
    const uint socksPort = qEnvironmentVariableIntValue("SINGBOX_STANDIN_SOCKS_PORT", &portOk);
    // Unset, non-numeric and out-of-range values fall back to 8899. A value of -1 turns into
    // 4294967295 as unsigned and fails the upper bound.
    if (const std::optional<QString> problem = standin::checkConfig(
            *config, portOk && socksPort > 0 && socksPort < 65536 ? quint16(socksPort) : 8899)) {
        return fatal(u"decode config at "_s + configPath + u": "_s + *problem);
    }
    const QString level = standin::strictnessOf(*config);
    for (const QString& entry :
         qEnvironmentVariable("SINGBOX_STANDIN_EXIT").split(u',', Qt::SkipEmptyParts)) {
        const QString name = entry.section(u'=', 0, 0).trimmed();
        // The first entry for the level decides. With "full=3,legacy=0" a full configuration exits
        // with 3, a legacy one with 0 though the FATAL line is printed, and noIpv6Address starts.
        if (name == level) {
            const int code = entry.section(u'=', 1).trimmed().toInt();
            line(stderr,
                 u"FATAL[0000] start service: initialize inbound/tun[tun-in]: configure tun interface: "
                 u"(test) refused at level "_s +
                     level);
            return code;
        }
    }
    line(stdout, u"INFO[0000] sing-box stand-in started (level "_s + level + u"); it routes nothing"_s);
    // Stays alive like a running service until the process is ended from outside.
    return app.exec();
}
