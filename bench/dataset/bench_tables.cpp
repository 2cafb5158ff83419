// Times the local tables at the size of a long-used history: opening a History.cds
// of 100,000 rows beside streaming the same bytes through the same decoder without
// building a table (the floor for opening), and appending one row with the
// whole-table save that follows every new row, beside a plain write of the same
// bytes (the floor for saving). Then lists a History.cds of 10,000 rows in the main
// window's History tab, as at start.
#include <QApplication>
#include <QCborStreamReader>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <unistd.h>

#include "app/VestrelApp.h"
#include "bench/Median.h"
#include "app/VestrelM.h"
#include "messaging/FavoritesHistory.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tables/TableDefs.h"

namespace {

using bench::median;

constexpr int kRows = 100000;
constexpr int kListedRows = 10000;
constexpr int kRounds = 5;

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

// Walks one item and everything inside it, decoding every text; false on an error.
bool walk(QCborStreamReader& reader) {
    if (reader.isContainer()) {
        if (!reader.enterContainer()) return false;
        while (reader.hasNext()) {
            if (!walk(reader)) return false;
        }
        return reader.leaveContainer();
    }
    if (reader.isString()) {
        auto chunk = reader.readString();
        while (chunk.status == QCborStreamReader::Ok) chunk = reader.readString();
        return chunk.status == QCborStreamReader::EndOfString;
    }
    return reader.next();
}

// Milliseconds to read the file and stream it through the decoder, building nothing.
double streamMs(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    QCborStreamReader reader(file.readAll());
    if (!walk(reader)) return -1;
    return ms(timer);
}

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

    // Each round opens the table afresh and saves it once, beside its floors; the
    // medians are printed, as a shared machine makes single timings jumpy.
    std::vector<double> openMs, streamFloorMs, saveMs, plainMs;
    qint64 fileSize = 0;
    for (int round = 0; round < kRounds; ++round) {
        DataSet table(TableDefs::history());
        table.setFileName(path);
        QElapsedTimer timer;
        timer.start();
        table.open();
        table.setIndexFieldNames(QStringLiteral("ID"));
        openMs.push_back(ms(timer));
        streamFloorMs.push_back(streamMs(path));
        if (streamFloorMs.back() < 0) {
            std::fprintf(stderr, "cannot stream %s through the decoder\n", qPrintable(path));
            return 1;
        }

        timer.restart();
        appendHistoryRow(table, kRows + round);
        table.saveToFile();
        saveMs.push_back(ms(timer));

        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
            return 1;
        }
        const QByteArray bytes = file.readAll();
        fileSize = bytes.size();
        timer.restart();
        QFile plain(dir.filePath(QStringLiteral("plain.bin")));
        if (!plain.open(QIODevice::WriteOnly) || plain.write(bytes) != bytes.size() || !plain.flush() ||
            ::fsync(plain.handle()) != 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(plain.fileName()), qPrintable(plain.errorString()));
            return 1;
        }
        plain.close();
        plainMs.push_back(ms(timer));
    }

    std::printf("History.cds with %d rows (%.1f MiB), median of %d rounds\n", kRows, double(fileSize) / (1 << 20),
                kRounds);
    std::printf("open:                     %8.1f ms\n", median(openMs));
    std::printf("stream, same bytes:       %8.1f ms (floor)\n", median(streamFloorMs));
    std::printf("open / stream ratio:      %8.1f (target <= 3)\n", median(openMs) / median(streamFloorMs));
    std::printf("first open in the process: %7.1f ms (%.1f x its stream)\n", openMs[0], openMs[0] / streamFloorMs[0]);
    std::printf("append one row + save:    %8.1f ms\n", median(saveMs));
    std::printf("plain write, same bytes:  %8.1f ms (floor)\n", median(plainMs));
    std::printf("save / plain write ratio: %8.1f (target <= 2)\n", median(saveMs) / median(plainMs));
    try {
        std::printf("LoadHistory, %d rows:   %8.1f ms\n", kListedRows, loadHistoryMs(kListedRows));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start a copy of the program: %s\n", e.what());
        return 1;
    }
    return 0;
}
