#include "app/StartupCheck.h"

#include <QDir>
#include <QTemporaryFile>

#include "app/AppError.h"

void requireWritableFolder(const QString& folder) {
    QTemporaryFile probe(folder + QStringLiteral("/.vestrel-write-test-XXXXXX"));
    if (!probe.open()) {
        throw AppError(QStringLiteral("Cannot write in the folder %1 (%2). Vestrel keeps its tables and files in "
                                      "the folder it is started in; start it in a folder you can write to.")
                           .arg(QDir::toNativeSeparators(folder), probe.errorString()));
    }
}
