/*
 * Reads pictures and plain text and writes pictures, turning each failure into an AppError whose
 * message names the file with native separators and gives the reader's, writer's or file's own
 * reason. The text reader checks size first and then decodes through decodePlainText, so a caller
 * gets either displayable text or an error it can show as it stands.
 */
#include "messaging/FileLoading.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include "app/AppError.h"
#include "messaging/FileRules.h"

namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

QImage loadPicture(const QString& path) {
    QImageReader reader(path);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        throw AppError(QStringLiteral("Cannot show the picture %1: %2.")
                           .arg(shown(path), reader.errorString()));
    }
    return picture;
}

void savePicture(const QImage& picture, const QString& path) {
    QImageWriter writer(path);
    if (!writer.write(picture)) {
        throw AppError(QStringLiteral("Cannot save the picture as %1: %2.")
                           .arg(shown(path), writer.errorString()));
    }
}

QString loadTextFile(const QString& path, qint64 maxBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("Cannot open %1: %2.").arg(shown(path), file.errorString()));
    }
    // Reading one byte past the limit detects an oversized file without reading all of it: with
    // maxBytes 4194304 at most 4194305 bytes are read, and getting that many means the file is too
    // big; maxBytes >> 20 then shows 4 in the message.
    const QByteArray content = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        throw AppError(QStringLiteral("Cannot read %1: %2.").arg(shown(path), file.errorString()));
    }
    if (content.size() > maxBytes) {
        throw AppError(
            QStringLiteral(
                "Cannot show %1 in the conversation box: it is larger than the %2 MB that "
                "the box shows.")
                .arg(shown(path))
                .arg(maxBytes >> 20));
    }
    const std::optional<QString> text = decodePlainText(content);
    if (!text) {
        throw AppError(QStringLiteral("Cannot show %1 as text: it is not a plain text file.")
                           .arg(shown(path)));
    }
    return *text;
}
