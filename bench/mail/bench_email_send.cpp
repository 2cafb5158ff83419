// Sends one message with a 45 MiB attachment from the e-mail tab (the Send button's
// path: SendMessage over implicit TLS with a login) to the real SMTP server, next to curl
// sending the same message, built beforehand, in the same run; prints both times, their
// ratio and the program's peak memory growth during its send.
//
// Run as root from the repository root (the servers live in the isolated namespace):
//   cmake --build build --target bench_email_send
//   scripts/isolated bash -c 'scripts/services/mail.sh start &&
//       build/bench/mail/bench_email_send; scripts/services/mail.sh stop'
// Each run leaves two 62 MB messages in the test mailbox until the servers stop.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <limits>

#include "mail/EMailCompose.h"
#include "harness/ProcessMemory.h"
#include "mail/EMailTab.h"
#include "mail/PasswordScrambler.h"
#include "platform/mail/message/MailMessage.h"
#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/fakes/mail/ServiceAccount.h"
#include "harness/AppFixture.h"

namespace {

constexpr qint64 AttachmentBytes = qint64(45) << 20;  // about the most a message carries

QString subject() { return QStringLiteral("Benchmark: %1 MiB").arg(AttachmentBytes >> 20); }

constexpr int Runs = 3;


// Fills the file in 1 MiB blocks from a generator seeded with 42, so every run gets the same
// bytes; 45 MiB is a whole number of blocks, so the loop writes exactly 45 blocks and no partial
// one. It returns false if the open fails or any write comes up short.
bool writeRandomFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator random(42);
    for (qint64 written = 0; written < AttachmentBytes; written += block.size()) {
        // fillRange counts 32-bit words, so a 1 MiB block takes 262,144 of them.
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (file.write(block) != block.size()) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::optional<ServiceAccount> account = loadServiceAccount();
    if (!account) {
        std::fprintf(stderr, "Start the servers first (see the top of bench_email_send.cpp).\n");
        return 1;
    }
    QTemporaryDir work;
    const QString attachment = work.filePath(QStringLiteral("big.bin"));
    if (!writeRandomFile(attachment)) {
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(attachment));
        return 1;
    }

    AppFixture copy;
    PasswordScrambler scrambler;
    scrambler.LoadpasswrdArr();
    const QString password = scrambler.ConvertPassword(account->password);
    // The tab reads the SMTP password in its scrambled form, while curl below is given the
    // account's plain password.
    writeTableFile(copy.path(QStringLiteral("EMailCfg.cds")), TableDefs::emailConfig(),
                   {{{QStringLiteral("AccountName"), QStringLiteral("Bench")},
                     {QStringLiteral("EMailAddress"), account->address},
                     {QStringLiteral("SMTPServer"), account->host},
                     {QStringLiteral("SMTPPort"), account->smtpsPort},
                     {QStringLiteral("SMTPType"), QStringLiteral("Simple Login")},
                     {QStringLiteral("SMTPAccount"), account->user},
                     {QStringLiteral("SMTPPassword"), password}}});
    // The settings keep LAN broadcasts on loopback with a free discovery port, and point TLS at
    // the test server's CA file so the implicit TLS handshake can verify the server.
    copy.writeSettings("[LAN]\nBroadcast=127.255.255.255\nDiscoveryPort=" +
                       QByteArray::number(lantest::freeUdpPort()) + "\n[Mail]\nTrustedCertificates=" +
                       account->caFile.toUtf8() + '\n');
    copy.start();
    EMailCompose& compose = *copy.main().emailCompose;
    EMailTab& tab = *copy.main().emailTab;

    // The same message, built beforehand, for curl to send.
    MailMessage message;
    message.setSender(account->address);
    message.setRecipients(account->address);
    message.setSubject(subject());
    message.addAttachment(attachment);
    const QString built = work.filePath(QStringLiteral("message.eml"));
    // The build is timed on its own and printed for reference only; it is not added to curl's
    // time, which starts from the finished file.
    QElapsedTimer buildTimer;
    buildTimer.start();
    const int builtFd = ::open(QFile::encodeName(built).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (builtFd < 0) {
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(built));
        return 1;
    }
    message.writeToDescriptor(builtFd);
    const qint64 building = buildTimer.elapsed();

    // Both totals start at the largest value, so the first run's time always replaces them and the
    // best of three is kept.
    qint64 program = std::numeric_limits<qint64>::max();
    qint64 floor = program;
    qint64 growth = 0;
    for (int run = 0; run < Runs; ++run) {
        // The same button is pressed three times per run in a fixed order: new message, send, then
        // back to receive mode. Changing that order leaves the tab in the wrong mode for the next
        // step.
        compose.EMSendBtnClick();  // New
        tab.Edit18->setText(account->address);
        tab.Edit17->setText(subject());
        // The file dialog's answer is queued before AttachBtnClick so the fixture returns the
        // attachment instead of prompting.
        copy.dialogs.openFileResults.enqueue({attachment});
        compose.AttachBtnClick();
        // VmHWM only rises, so a run whose peak stays below an earlier run's adds 0. The max
        // across runs keeps the largest rise.
        const qint64 peakBefore = memoryKiB("VmHWM");
        QElapsedTimer timer;
        timer.start();
        compose.EMSendBtnClick();
        program = std::min(program, timer.elapsed());
        growth = std::max(growth, memoryKiB("VmHWM") - peakBefore);
        // A send counts as failed if any error dialog was shown or the main window is not in mode
        // "S" afterwards.
        if (!copy.dialogs.textsOf(QStringLiteral("error")).isEmpty() || copy.main().EMAIL_MODE != QStringLiteral("S")) {
            std::fprintf(stderr, "The send failed: %s\n", qPrintable(copy.dialogs.textsOf(QStringLiteral("error")).value(0)));
            return 1;
        }
        compose.EMSendBtnClick();  // back to receive mode
        tab.ListBox9->clear();

        // curl's time includes starting the process and its TLS handshake and login, since the
        // timer starts before start().
        QElapsedTimer curlTimer;
        curlTimer.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--cacert"), account->caFile,
                    QStringLiteral("--user"), account->user + QLatin1Char(':') + account->password,
                    QStringLiteral("--mail-from"), account->address, QStringLiteral("--mail-rcpt"), account->address,
                    QStringLiteral("--upload-file"), built,
                    QStringLiteral("smtps://%1:%2").arg(account->host).arg(account->smtpsPort)});
        // The wait gives up after 600,000 ms (10 minutes). Both a timeout and a nonzero exit end
        // the benchmark with curl's stderr.
        if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
            return 1;
        }
        floor = std::min(floor, curlTimer.elapsed());
    }

    std::printf("One message with a %lld MiB attachment over SMTP with implicit TLS and a login (best of %d runs)\n",
                AttachmentBytes >> 20, Runs);
    std::printf("  e-mail tab (SendMessage, building included): %6lld ms\n", program);
    std::printf("  curl (message built beforehand):              %6lld ms\n", floor);
    std::printf("  (building the message alone:                  %6lld ms)\n", building);
    // The floor is clamped to at least 1 ms so a very fast curl cannot divide by zero.
    std::printf("  ratio tab / curl: %.2f\n", double(program) / double(std::max<qint64>(floor, 1)));
    // Growth is in KiB, so it is multiplied by 1024 before dividing by the attachment's bytes. For
    // example, 46,080 KiB of growth against 47,185,920 bytes gives 1.00.
    std::printf("  peak memory growth during the send: %lld KiB (%.2f x the attachment)\n", growth,
                double(growth) * 1024.0 / double(AttachmentBytes));
    return 0;
}
