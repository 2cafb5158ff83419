#include "cloud/CloudRules.h"

#include <QStringList>

#include "app/TextRules.h"
#include "platform/zip/SafeFolder.h"

namespace {

const QString kSeparator = QStringLiteral(" - ");

}  // namespace

QString FlopDate(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    const auto twoDigits = [](int value) {
        return QString::number(value).rightJustified(2, u'0');
    };
    return QString::number(date.year()) + twoDigits(date.month()) + twoDigits(date.day()) +
           QString::number(time.hour()) + QString::number(time.minute()) +
           QString::number(time.second());
}

QString auditServiceName(int wkrdbtn) {
    static const char* const names[] = {"BoxDrive", "DropBox", "GoogleDrive", "OneDrive",
                                        "AmazonCloudDrive"};
    return wkrdbtn >= 1 && wkrdbtn <= 5 ? QString::fromLatin1(names[wkrdbtn - 1]) : QString();
}

QString cloudAuditText(const QString& fileName, const QString& fileDesc, const QString& filePath,
                       const QString& sourceDst) {
    QStringList parts{fileName};
    for (const QString& part : {fileDesc, filePath, sourceDst}) {
        if (!trimBlanks(part).isEmpty()) parts << part;
    }
    return parts.join(kSeparator);
}

AuditLineParts splitAuditLine(const QString& line) {
    AuditLineParts parts;
    qsizetype at = line.indexOf(kSeparator);
    if (at < 0) return parts;
    parts.hasName = true;
    parts.name = line.left(at);
    QString rest = line.mid(at + kSeparator.size()).trimmed();
    at = rest.indexOf(kSeparator);
    if (at < 0) return parts;
    parts.hasCreated = true;
    parts.created = rest.left(at).trimmed();
    rest = rest.mid(at + kSeparator.size()).trimmed();
    at = rest.indexOf(kSeparator);
    parts.path = at < 0 ? rest : rest.left(at);
    return parts;
}

QString lastNamePart(const QString& path, QChar delimiter) {
    return path.mid(path.lastIndexOf(delimiter) + 1).trimmed();
}

QString uploadDisplayName(const QString& path, QChar delimiter) {
    return lastNamePart(path.contains(u'.') ? path : path + QStringLiteral(".jpg"), delimiter);
}

QString downloadProposalName(const QString& cloudName) {
    const QString last = cloudName.mid(
        std::max(cloudName.lastIndexOf(u'/'), cloudName.lastIndexOf(u'\\')) + 1);
    // As a received attachment's name: fitted, and none where it would still mislead.
    const QString fitted = SafeFolder::fittedFileName(last);
    try {
        SafeFolder::checkFileName(fitted);
    } catch (const UnsafeNameError&) {
        return {};
    }
    return fitted;
}

bool isPreviewName(const QString& name) {
    const QString upper = name.toUpper();
    return upper.endsWith(u".PNG") || upper.endsWith(u".JPG") || upper.endsWith(u".JPEG");
}

QString pictureSaveFilter() {
    return QStringLiteral(
        "Bitmap | *.bmp;|Icon | *.ico;|Jpg | *.jpg;|Jpeg | *.jpeg;|Png | *.png;|Gif | *.gif;|Tif "
        "| *.tif;|Wmf | *.wmf;|All Files | *.bmp;*.ico;*.jpg;*.jpeg;*.png;*.gif;*.tif;*.wmf");
}

QString generalSaveFilter() {
    return QStringLiteral(
        "Bitmap | *.bmp;|Icon | *.ico;|Jpg | *.jpg;|Jpeg | *.jpeg;|Png | *.png;|Gif | *.gif;|Tif "
        "| *.tif;|Wmf | *.wmf;|Txt | *.txt;|Htm | *.htm;*html;|All Files | *.*");
}
