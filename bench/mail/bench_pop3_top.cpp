// Reads the headers of 1,000 messages (TOP n 0 each) from the real POP3 server
// over one implicit-TLS connection, and times curl doing the same TOP requests
// on one connection (one curl run with a config file of 1,000 requests), then
// prints both times and their ratio. Each side runs three times; the best run counts.
//
// Run as root from the repository root (the servers live in the isolated namespace):
//   cmake --build build --target bench_pop3_top
//   scripts/isolated bash -c 'scripts/services/mail.sh start --messages 1000 &&
//       build/bench/mail/bench_pop3_top; scripts/services/mail.sh stop'
#include "platform/mail/protocol/MailError.h"
#include "platform/mail/protocol/Pop3Client.h"
#include "tests/fakes/mail/ServiceAccount.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr int Messages = 1000;
constexpr int Runs = 3;

struct Run {
    qint64 milliseconds = 0;
    qint64 bytes = 0;
};

Run readWithClient(const ServiceAccount& account)
{
    QElapsedTimer timer;
    timer.start();
    Run run;
    Pop3Client client;
    client.connect(implicitTlsPop3(account));
    client.list(Messages); // the sizes that bound each header, as the e-mail tab reads them
    for (int n = 1; n <= Messages; ++n)
        run.bytes += client.top(n).size();
    client.disconnect();
    run.milliseconds = timer.elapsed();
    return run;
}

// Escapes a value for a double-quoted curl config entry.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

Run readWithCurl(const QString& configPath)
{
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), { QStringLiteral("--config"), configPath });
    if (!curl.waitForFinished(120000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        throw MailError(QStringLiteral("curl failed: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
    return { timer.elapsed(), curl.readAllStandardOutput().size() };
}

// One curl config that makes every request in turn; curl keeps the connection across "next".
bool writeCurlConfig(QTemporaryFile& file, const ServiceAccount& account)
{
    if (!file.open())
        return false;
    QTextStream out(&file);
    const QString url = QStringLiteral("pop3s://%1:%2/").arg(account.host).arg(account.pop3sPort);
    for (int n = 1; n <= Messages; ++n) {
        out << "silent\nshow-error\n"
            << "cacert = " << quoted(account.caFile) << '\n'
            << "user = " << quoted(account.user + QLatin1Char(':') + account.password) << '\n'
            << "request = " << quoted(QStringLiteral("TOP %1 0").arg(n)) << '\n'
            << "url = " << quoted(url) << '\n';
        if (n < Messages)
            out << "next\n";
    }
    out.flush();
    file.close();
    return out.status() == QTextStream::Ok;
}

} // namespace

int main()
{
    const std::optional<ServiceAccount> account = loadServiceAccount();
    if (!account) {
        std::fprintf(stderr, "No mail servers (%s missing). See how to run at the top of bench_pop3_top.cpp.\n",
                     qPrintable(serviceAccountFile()));
        return 1;
    }
    if (account->messages < Messages) {
        std::fprintf(stderr, "The mailbox holds %d messages; start the servers with --messages %d.\n",
                     account->messages, Messages);
        return 1;
    }
    QTemporaryFile config;
    if (!writeCurlConfig(config, *account)) {
        std::fprintf(stderr, "Cannot write the curl config file.\n");
        return 1;
    }

    try {
        Run best { std::numeric_limits<qint64>::max(), 0 };
        Run bestCurl { std::numeric_limits<qint64>::max(), 0 };
        for (int i = 0; i < Runs; ++i) {
            const Run run = readWithClient(*account);
            const Run curlRun = readWithCurl(config.fileName());
            best = run.milliseconds < best.milliseconds ? run : best;
            bestCurl = curlRun.milliseconds < bestCurl.milliseconds ? curlRun : bestCurl;
        }
        std::printf("TOP n 0 for %d messages over one TLS connection (best of %d runs)\n", Messages, Runs);
        std::printf("  Pop3Client: %6lld ms  (%lld header bytes)\n", best.milliseconds, best.bytes);
        std::printf("  curl:       %6lld ms  (%lld bytes)\n", bestCurl.milliseconds, bestCurl.bytes);
        std::printf("  ratio Pop3Client / curl: %.2f\n",
                    double(best.milliseconds) / double(std::max<qint64>(bestCurl.milliseconds, 1)));
    } catch (const MailError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
