#include "messaging/ResourceFormat.h"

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
    const QByteArray body = payload.startsWith(kBom) ? payload.mid(kBom.size()) : payload;
    QString text = QString::fromUtf8(body);
    if (text.isEmpty()) return {};
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // No writer ends the text with a line break, so a final one starts an empty last
    // line: an account whose last field is empty keeps all its lines.
    return text.split(QLatin1Char('\n'));
}

QString accountTransferMarker() { return QStringLiteral("|##|"); }

bool isStorableFileName(const QString& name) {
    try {
        SafeFolder::checkFileName(name);
        return true;
    } catch (const UnsafeNameError&) {
        return false;
    }
}

QString numberedName(const QString& name, int number) {
    return number <= 1 ? name : name + QLatin1Char('@') + QString::number(number);
}

}  // namespace ResourceFormat
