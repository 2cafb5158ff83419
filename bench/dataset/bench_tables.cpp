// Times the local tables at the size of a long-used history: opening a History.cds
// of 100,000 rows, and appending one row with the whole-table save that follows
// every new row, beside a plain write of the same bytes (the floor). Then lists a
// History.cds of 10,000 rows in the main window's History tab, as at start.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "messaging/FavoritesHistory.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tables/TableDefs.h"

namespace {

constexpr int kRows = 100000;
constexpr int kListedRows = 10000;

void appendHistoryRow(DataSet& table, int i) {
    table.append();
    table.setValue(QStringLiteral("FileName"), QStringLiteral("holiday-%1.jpg").arg(i));
    table.setValue(QStringLiteral("FilePath"), QStringLiteral("/home/ann/Vestrel/Files/holiday-%1.jpg").arg(i));
    table.setValue(QStringLiteral("SentRecvd"), i % 2 ? QStringLiteral("S") : QStringLiteral("R"));
    table.setValue(QStringLiteral("RemoteUser"), QStringLiteral("Bob 42"));
    table.setValue(QStringLiteral("DateCreated"), QStringLiteral("14/12/2026 10:00:00"));
    table.post();
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Milliseconds that LoadHistory takes to list a History.cds of `rows` rows, in a
// whole copy of the program on a folder of its own.
double loadHistoryMs(int rows) {
    QTemporaryDir root;
    DataSet table(TableDefs::history());
    table.setFileName(root.filePath(QStringLiteral("History.cds")));
    table.createDataSet();
    for (int i = 0; i < rows; ++i) appendHistoryRow(table, i);
    table.saveToFile();

    ScriptedDialogs dialogs;
    VestrelApp app(root.path(), dialogs);
    app.start();
    QElapsedTimer timer;
    timer.start();
    app.Vestrel1->favHistory->LoadHistory();
    return ms(timer);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("History.cds"));
    {
        DataSet table(TableDefs::history());
        table.setFileName(path);
        table.createDataSet();
        for (int i = 0; i < kRows; ++i) appendHistoryRow(table, i);
        table.saveToFile();
    }

    DataSet table(TableDefs::history());
    table.setFileName(path);
    QElapsedTimer timer;
    timer.start();
    table.open();
    table.setIndexFieldNames(QStringLiteral("ID"));
    const double openMs = ms(timer);

    timer.restart();
    appendHistoryRow(table, kRows);
    table.saveToFile();
    const double saveMs = ms(timer);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    timer.restart();
    QFile plain(dir.filePath(QStringLiteral("plain.bin")));
    if (!plain.open(QIODevice::WriteOnly) || plain.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(plain.fileName()), qPrintable(plain.errorString()));
        return 1;
    }
    plain.flush();
    ::fsync(plain.handle());
    plain.close();
    const double plainMs = ms(timer);

    std::printf("History.cds with %d rows (%.1f MiB)\n", kRows, double(bytes.size()) / (1 << 20));
    std::printf("open:                     %8.1f ms\n", openMs);
    std::printf("append one row + save:    %8.1f ms\n", saveMs);
    std::printf("plain write, same bytes:  %8.1f ms (floor)\n", plainMs);
    std::printf("save / plain write ratio: %8.1f\n", saveMs / plainMs);
    try {
        std::printf("LoadHistory, %d rows:   %8.1f ms\n", kListedRows, loadHistoryMs(kListedRows));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start a copy of the program: %s\n", e.what());
        return 1;
    }
    return 0;
}
