#include "app/OptionsRow.h"

#include <QFileInfo>
#include <QPalette>
#include <QPlainTextEdit>

#include "app/TextRules.h"
#include "platform/dataset/DataSet.h"

StoredOptions readOptionsRow(const DataSet& options) {
    StoredOptions s;
    s.localUser = options.value(1).toString();
    s.remoteUser = options.value(2).toString();
    s.styleIndex = options.value(3).toInt();
    s.saveFileFolder = options.value(4).toString();
    s.audioFile = options.value(5).toString();
    s.fontName = options.value(6).toString();
    s.fontSize = options.value(7).toInt();
    s.fontBold = options.value(8).toBool();
    s.fontItalic = options.value(9).toBool();
    s.fontColor = options.value(10).toLongLong();
    s.byPassList = options.value(12).toBool();
    s.useEMail = options.value(24).toBool();
    return s;
}

namespace {

// Styles 23 and 25 (and none, -1) are not offered on this platform.
int styleOffered(int stored) { return (stored == -1 || stored == 23 || stored == 25) ? 16 : stored; }

}  // namespace

AppliedOptions applyOptionsRow(const StoredOptions& stored, const QString& defaultFilesPath,
                               const QString& defaultAudioPath) {
    AppliedOptions a;
    a.styleIndex = styleOffered(stored.styleIndex);
    a.sendFilePath = trimBlanks(stored.saveFileFolder).isEmpty() ? defaultFilesPath : stored.saveFileFolder;
    if (trimBlanks(stored.audioFile).isEmpty()) {
        a.audioFilePath = defaultAudioPath;
    } else {
        a.audioFilePath = stored.audioFile;
        a.soundFileExists = QFileInfo(stored.audioFile).isFile();
    }
    // The colour is kept as a signed number; its low 32 bits are the ARGB value.
    a.fontColor = static_cast<QRgb>(static_cast<quint32>(stored.fontColor));
    return a;
}

void applyFontStyle(QFont& font, bool bold, bool italic) {
    if (!bold && !italic) return;
    font.setBold(bold);
    font.setItalic(italic);
}

void setTextColor(QPlainTextEdit* edit, QRgb color) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, QColor::fromRgba(color));
    edit->setPalette(palette);
    // Its own sheet: the window's style sheet would otherwise paint the text in the style's colour.
    const QColor c = QColor::fromRgba(color);
    edit->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()));
}
