// Lists the headers of 1,000 messages on the e-mail tab (the Receive button's path:
// StartReceive, one TOP per message, a grid row each, the user interface run between
// two messages) against the real POP3 server, next to the mail layer's own 1,000 TOP
// requests in the same run (raw, and read into the message object); prints the times,
// the ratios and the peak memory of the header loop. Best of three runs.
//
// Run as root from the repository root (the servers live in the isolated namespace):
//   cmake --build build --target bench_email_receive
//   scripts/isolated bash -c 'scripts/services/mail.sh start --messages 1000 &&
//       build/bench/mail/bench_email_receive; scripts/services/mail.sh stop'
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "mail/EMailReceive.h"
#include "harness/ProcessMemory.h"
#include "mail/EMailTab.h"
#include "mail/PasswordScrambler.h"
#include "platform/mail/protocol/MailError.h"
#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/fakes/mail/ServiceAccount.h"
#include "harness/AppFixture.h"

namespace {

constexpr int Messages = 1000;
constexpr int Runs = 3;


template <typename ReadOne>
qint64 timeLayer(const ServiceAccount& account, ReadOne readOne) {
    QElapsedTimer timer;
    timer.start();
    Pop3Client client;
    client.connect(implicitTlsPop3(account));
    client.noop();
    client.stat();
    client.list(Messages);
    for (int n = 1; n <= Messages; ++n) readOne(client, n);
    client.disconnect();
    return timer.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::optional<ServiceAccount> account = loadServiceAccount();
    if (!account || account->messages < Messages) {
        std::fprintf(stderr, "Start the servers with --messages %d first (see the top of bench_email_receive.cpp).\n",
                     Messages);
        return 1;
    }

    AppFixture copy;
    PasswordScrambler scrambler;
    scrambler.LoadpasswrdArr();
    writeTableFile(copy.path(QStringLiteral("EMailCfg.cds")), TableDefs::emailConfig(),
                   {{{QStringLiteral("AccountName"), QStringLiteral("Bench")},
                     {QStringLiteral("POPServer"), account->host},
                     {QStringLiteral("POPPort"), account->pop3sPort},
                     {QStringLiteral("POPAccount"), account->user},
                     {QStringLiteral("POPPassword"), scrambler.ConvertPassword(account->password)}}});
    copy.writeSettings("[LAN]\nBroadcast=127.255.255.255\nDiscoveryPort=" +
                       QByteArray::number(lantest::freeUdpPort()) + "\n[Mail]\nTrustedCertificates=" +
                       account->caFile.toUtf8() + '\n');
    copy.start();
    EMailReceive& receive = *copy.main().emailReceive;

    try {
        qint64 tab = std::numeric_limits<qint64>::max();
        qint64 raw = tab;
        qint64 parsed = tab;
        qint64 peakBefore = 0;
        qint64 peakAfter = 0;
        for (int i = 0; i < Runs; ++i) {
            if (i == 0) peakBefore = memoryKiB("VmHWM");
            QElapsedTimer timer;
            timer.start();
            receive.EMRecvBtnClick();
            tab = std::min(tab, timer.elapsed());
            if (i == 0) peakAfter = memoryKiB("VmHWM");
            if (copy.dialogs.shown.size() || copy.main().emailTab->StringGrid4->rowCount() != Messages) {
                std::fprintf(stderr, "The tab did not list %d messages: %s\n", Messages,
                             qPrintable(copy.dialogs.shown.value(0).text));
                return 1;
            }
            raw = std::min(raw, timeLayer(*account, [](Pop3Client& c, int n) { c.top(n); }));
            MailMessage message;
            parsed = std::min(parsed, timeLayer(*account, [&](Pop3Client& c, int n) { c.top(n, message); }));
        }
        std::printf("Headers of %d messages over one TLS connection (best of %d runs)\n", Messages, Runs);
        std::printf("  e-mail tab (StartReceive):         %6lld ms\n", tab);
        std::printf("  layer, TOP into the message object: %6lld ms  (tab / layer: %.2f)\n", parsed,
                    double(tab) / double(std::max<qint64>(parsed, 1)));
        std::printf("  layer, raw TOP bytes:               %6lld ms  (tab / raw: %.2f)\n", raw,
                    double(tab) / double(std::max<qint64>(raw, 1)));
        std::printf("  peak memory: %lld KiB before the first header loop, %lld KiB after it (+%lld KiB)\n",
                    peakBefore, peakAfter, peakAfter - peakBefore);
    } catch (const MailError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
