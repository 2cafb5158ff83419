#include "messaging/ResourceFormat.h"

#include <QStringDecoder>

#include "app/TextRules.h"
#include "messaging/FileRules.h"
#include "platform/zip/SafeFolder.h"

namespace ResourceFormat {

namespace {
const QString kPhoto = QStringLiteral("Photo");
const QString kText = QStringLiteral("Text");
const QString kFile = QStringLiteral("File");
const QString kAccount = QStringLiteral("EMail");
const QByteArray kBom("\xEF\xBB\xBF");
}  // namespace

Kind kindOf(const QString& description) {
    if (description.startsWith(kPhoto)) return Kind::Picture;
    if (description.startsWith(kText)) return Kind::Text;
    if (description.startsWith(kFile)) return Kind::File;
    if (description == kAccount) return Kind::Account;
    return Kind::None;
}

QString textDescription(const QString& localUser) { return kText + localUser; }

QString pictureDescription(const QString& tagText) { return kPhoto + tagText; }

QString fileDescription(const QString& filePath, const QString& localUser) {
    return kFile + fileNamePart(filePath) + QStringLiteral(" - ") + localUser;
}

PictureParts parsePicture(const QString& description) {
    PictureParts parts;
    parts.rest = description.mid(kPhoto.size());
    const auto tag = splitTagText(parts.rest);
    if (!tag) return parts;
    parts.split = true;
    parts.name = tag->first;
    parts.sender = trimBlanks(tag->second);
    return parts;
}

FileParts parseFile(const QString& description) {
    FileParts parts;
    const QString rest = description.mid(kFile.size());
    const int hyphen = InStrRev(rest, u'-');
    if (hyphen < 0) return parts;
    parts.split = true;
    parts.sender = trimBlanks(rest.mid(hyphen + 1));
    parts.name = trimBlanks(fileNamePart(rest.left(hyphen - 1)));
    return parts;
}

QString textSender(const QString& description) { return description.mid(kText.size()); }

QByteArray encodeLines(const QStringList& lines) { return kBom + lines.join(QLatin1Char('\n')).toUtf8(); }

QStringList decodeLines(const QByteArray& payload) {
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(payload);
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));  // drops the mark
    QString text = decoder.decode(payload);
    if (text.isEmpty()) return {};
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // No writer ends the text with a line break, so a final one starts an empty last
    // line: an account whose last field is empty keeps all its lines.
    return text.split(QLatin1Char('\n'));
}

QStringList composeLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QString accountTransferMarker() { return QStringLiteral("|##|"); }

QString refusedFileName(const QString& name) {
    try {
        SafeFolder::checkReceivedFileName(name);
        return {};
    } catch (const UnsafeNameError& e) {
        return QString::fromUtf8(e.what());
    }
}

QString numberedName(const QString& name, int number) {
    return number <= 1 ? name : name + QLatin1Char('@') + QString::number(number);
}

}  // namespace ResourceFormat
