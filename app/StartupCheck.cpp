#include "app/StartupCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "app/AppError.h"

namespace {

[[noreturn]] void failIn(const QString& what) {
    throw AppError(what + QStringLiteral(". Vestrel keeps its tables and files in the folder it is started in; "
                                         "start it in a folder you can write to."));
}

}  // namespace

void ensureFolder(const QString& path) {
    if (QFileInfo(path).isDir()) return;
    if (!QDir().mkdir(path)) failIn(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(path)));
}

void requireWritableFolder(const QString& folder) {
    QTemporaryFile probe(folder + QStringLiteral("/.vestrel-write-test-XXXXXX"));
    if (!probe.open()) {
        failIn(QStringLiteral("Cannot write in the folder %1 (%2)")
                   .arg(QDir::toNativeSeparators(folder), probe.errorString()));
    }
}
