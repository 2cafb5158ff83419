/*
 * Widget-free string and byte rules behind the file lists: splitting paths into name and
 * extension, sorting an extension into a kind, finding the paths a log line may name, splitting
 * tag text, building list lines and deciding whether bytes are plain text. Only
 * withPictureExtension asks Qt which image formats can be written.
 */
#include "messaging/FileRules.h"

#include <QImageWriter>
#include <QStringDecoder>
#include <algorithm>

#include "app/TextRules.h"

QString fileNamePart(const QString& path) { return path.mid(InStrRev(path, u'/')); }

QString fileExtension(const QString& path) {
    const QString name = fileNamePart(path);
    const int dot = InStrRev(name, u'.');
    return dot < 0 ? QString() : name.mid(dot).toUpper();
}

FileKind classifyExtension(const QString& extension, std::span<const QString> pictures,
                           std::span<const QString> media, std::span<const QString> text) {
    // An empty extension is None before any table is searched, so an empty table entry never
    // matches it.
    if (extension.isEmpty()) return FileKind::None;
    const auto holds = [&](std::span<const QString> table) {
        return std::find(table.begin(), table.end(), extension) != table.end();
    };
    // The pictures table is searched first, so an extension held by more than one table takes the
    // earlier kind.
    if (holds(pictures)) return FileKind::Picture;
    if (holds(media)) return FileKind::Media;
    if (holds(text)) return FileKind::Text;
    return FileKind::None;
}

QStringList logLinePaths(const QString& line) {
    static const QString separator = QStringLiteral(" - ");
    QStringList paths;
    // Each " - " is found from left to right, so "a - b - PC7" yields "a" and then "a - b"; a
    // trimmed prefix already listed is skipped.
    for (qsizetype at = line.indexOf(separator); at >= 0; at = line.indexOf(separator, at + 1)) {
        const QString path = trimBlanks(line.left(at));
        if (!path.isEmpty() && !paths.contains(path)) paths.append(path);
    }
    return paths;
}

std::optional<std::pair<QString, QString>> splitTagText(const QString& tag) {
    const qsizetype at = tag.indexOf(QStringLiteral(" - "));
    if (at < 0) return std::nullopt;
    // at + 3 skips the separator: "beach.jpg - PC7" gives "beach.jpg" and "PC7", and the user part
    // keeps any later " - ".
    return std::make_pair(tag.left(at), tag.mid(at + 3));
}

QString favoriteLine(const QString& fileName, const QString& filePath, const QString& dateCreated,
                     qint64 id) {
    return recordLine({fileName, filePath, dateCreated}, id);
}

QString historyLine(const QString& fileName, const QString& filePath, const QString& sentRecvd,
                    const QString& remoteUser, const QString& dateCreated, qint64 id) {
    const QString kind =
        sentRecvd == QStringLiteral("S") ? QStringLiteral("Sent") : QStringLiteral("Received");
    return recordLine({fileName, filePath, kind, remoteUser, dateCreated}, id);
}

std::optional<QString> decodePlainText(const QByteArray& content) {
    // A NUL byte marks the content as not text; invalid UTF-8 otherwise falls back to Latin-1,
    // which accepts every byte, so only the NUL test returns empty.
    if (content.contains('\0')) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(content);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(content);
}

QString withPictureExtension(const QString& path, const QString& defaultExtension) {
    const QByteArray extension = fileExtension(path).toLower().toLatin1();
    if (!extension.isEmpty() && QImageWriter::supportedImageFormats().contains(extension))
        return path;
    return path + QLatin1Char('.') + defaultExtension;
}

QString proposedPictureName(const QString& tag) {
    // The last separator is used, so a picture name that itself contains " - " keeps it.
    const qsizetype separator = tag.lastIndexOf(QStringLiteral(" - "));
    return fileNamePart(separator < 0 ? tag : tag.left(separator));
}
