// One complete copy of the program in a process of its own, driven by bench_file_send through
// its standard input and output:
//   program_copy ROOT DISCOVERY_PORT USER NUMBER
// Starts the copy on ROOT (discovery on loopback at DISCOVERY_PORT, user USER, identity number
// NUMBER) and prints "ready" once it lists a peer. Then, for each line it reads:
//   send PATH   adds PATH to the file list with the "Add" button, ticks and highlights it,
//               clicks "Send" and prints "sent" or "failed MESSAGE"; the row is unticked after.
//   memory      forgets the peak memory so far (the growth below counts from here) and prints
//               "memory".
// For each file it receives it prints "received GROWTH PATH" as soon as the file is listed,
// which is once it is complete in the received-files folder: GROWTH is how far the peak
// resident memory has grown since "memory", in bytes. Ends when its standard input closes.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSocketNotifier>
#include <cstdio>
#include <stdexcept>

#include "harness/ProcessMemory.h"
#include "bench/messaging/BenchSupport.h"
#include "messaging/ChatTab.h"
#include "messaging/Peers.h"
#include "tables/TableDefs.h"
#include "harness/AppFixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

qint64 g_baselineKiB = 0;

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void forgetPeak() {
    resetPeakMemory();
    g_baselineKiB = memoryKiB("VmRSS");
}

void sendFile(AppFixture& copy, const QString& path) {
    ChatTab& chat = *copy.main().chatTab;
    copy.dialogs.openFileResults.enqueue({path});
    chat.OpnFileBtn->click();
    const int row = chat.ListBox2->count() - 1;
    chat.ListBox2->item(row)->setCheckState(Qt::Checked);
    chat.ListBox2->setCurrentRow(row);
    QString failure;
    try {
        chat.SendFileBtn->click();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    chat.ListBox2->item(row)->setCheckState(Qt::Unchecked);
    say(failure.isEmpty() ? "sent"_ba : "failed "_ba + failure.toUtf8());
}

int run(QApplication& app, const QStringList& args) {
    AppFixture copy(args[1]);
    copy.writeLoopbackLanSettings(quint16(args[2].toUInt()));
    writeTableFile(copy.path(u"Options.cds"_s), TableDefs::options(),
                   {{{u"LocalUser"_s, args[3]}, {u"ByPassList"_s, true}}});
    copy.startAndShow(args[4].toInt());
    if (!bench::waitUntil([&] { return copy.main().peers->CMBUSERS->count() > 0; }, 60s)) {
        throw std::runtime_error("no peer was listed within 60 s");
    }
    ChatTab& chat = *copy.main().chatTab;
    QObject::connect(chat.ListBox2->model(), &QAbstractItemModel::rowsInserted, &app,
                     [&](const QModelIndex&, int first, int last) {
                         for (int row = first; row <= last; ++row) {
                             const QString path = chat.ListBox2->item(row)->text();
                             if (path.startsWith(copy.main().SENDFILE_PATH)) {
                                 const qint64 growth = (memoryKiB("VmHWM") - g_baselineKiB) * 1024;
                                 say("received "_ba + QByteArray::number(growth) + ' ' + path.toUtf8());
                             }
                         }
                     });
    forgetPeak();
    say("ready"_ba);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char bytes[4096];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
            app.quit();
            return;
        }
        pending.append(bytes, got);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("send ")) {
                sendFile(copy, QString::fromUtf8(line.mid(5)));
            } else if (line == "memory") {
                forgetPeak();
                say("memory"_ba);
            }
        }
    });
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: program_copy ROOT DISCOVERY_PORT USER NUMBER\n");
        return 2;
    }
    if (!bench::isolatedOrRefuse(argv[0])) return 2;
    try {
        return run(app, args);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "program_copy: %s\n", error.what());
        return 1;
    }
}
