// Extracts archives of 6,000 and of 60,000 one-byte entries: on the e-mail tab (a double
// click on the archive's line in the attachment list: extraction into the attachment
// folder, then the list of entries) and through the zip layer alone; prints the times
// and how much longer ten times the entries take (linear growth gives about 10).
// Best of three runs each.
//
// Run from the repository root (the program's discovery stays inside the namespace):
//   cmake --build build --target bench_zip_extract
//   scripts/isolated build/bench/zip/bench_zip_extract
#include <zip.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "app/TabPage.h"
#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "platform/zip/SafeFolder.h"
#include "platform/zip/ZipReader.h"
#include "harness/AppFixture.h"

namespace {

constexpr int Runs = 3;

// An archive of `count` stored one-byte entries, written with libzip directly (the
// program's writer adds files from disk).
bool writeArchive(const QString& path, int count) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) return false;
    static const char byte = 'x';
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "entry" + QByteArray::number(i) + ".txt";
        zip_source_t* source = zip_source_buffer(archive, &byte, 1, 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

// Empties the folder but for the archive, so that every run writes new files, and flushes
// the removals, so that no run's flush pays for them.
void emptyFolder(const QString& folder, const QString& keep) {
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (name != keep) dir.remove(name);
    }
    SafeFolder::syncFileSystem(folder);
}

template <typename Prepare, typename Extract>
qint64 bestOf(const QString& folder, const QString& archiveName, Prepare prepare, Extract extract) {
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < Runs; ++run) {
        emptyFolder(folder, archiveName);
        prepare();
        QElapsedTimer timer;
        timer.start();
        if (!extract()) return -1;
        best = std::min(best, timer.elapsed());
    }
    emptyFolder(folder, archiveName);
    return best;
}

struct Times {
    qint64 tab = -1;
    qint64 layer = -1;
};

Times measure(AppFixture& copy, int entries) {
    EMailReceive& receive = *copy.main().emailReceive;
    QListWidget* list = copy.main().emailTab->ListBox9;
    const QString folder = receive.attachmentFolder();
    const QString archiveName = QStringLiteral("many.zip");
    const QString archive = folder + QLatin1Char('/') + archiveName;
    Times times;
    if (!writeArchive(archive, entries)) return times;

    const auto listArchive = [&] {
        list->clear();
        list->addItem(archiveName);
        list->setCurrentRow(0);
        QApplication::processEvents();
    };
    times.tab = bestOf(folder, archiveName, listArchive, [&] {
        receive.ListBox9DblClick();
        QApplication::processEvents();  // the list's layout and painting belong to what the user waits for
        return list->count() == entries && copy.dialogs.shown.isEmpty();
    });
    const QString layerFolder = folder + QStringLiteral("/layer");
    QDir().mkpath(layerFolder);
    times.layer = bestOf(layerFolder, QString(), [] {}, [&] {
        return ZipReader(archive).extractAll(layerFolder, Overwrite::Replace).size() == entries;
    });
    QDir(layerFolder).removeRecursively();
    QFile::remove(archive);
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window shown with the e-mail tab in front, as the user sees the list fill.
    AppFixture copy;
    copy.startAndShow();
    copy.main().TabControl1->setCurrentWidget(copy.main().TabEMail);
    QApplication::processEvents();

    const int small = 6000;
    const int large = 60000;
    const Times a = measure(copy, small);
    const Times b = measure(copy, large);
    if (a.tab < 0 || a.layer < 0 || b.tab < 0 || b.layer < 0) {
        std::fprintf(stderr, "An extraction failed: %s\n", qPrintable(copy.dialogs.shown.value(0).text));
        return 1;
    }
    const auto ratio = [](qint64 more, qint64 fewer) { return double(more) / double(std::max<qint64>(fewer, 1)); };
    std::printf("Extracting one-byte entries (best of %d runs)\n", Runs);
    std::printf("                      %6d entries  %6d entries  ratio\n", small, large);
    std::printf("  e-mail tab:         %9lld ms  %9lld ms  %5.1f\n", a.tab, b.tab, ratio(b.tab, a.tab));
    std::printf("  zip layer alone:    %9lld ms  %9lld ms  %5.1f\n", a.layer, b.layer, ratio(b.layer, a.layer));
    return 0;
}
