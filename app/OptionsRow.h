#pragma once

#include <QFont>
#include <QRgb>
#include <QString>

class DataSet;
class QPlainTextEdit;

// The stored options row as read from Options.cds.
struct StoredOptions {
    QString localUser;
    QString remoteUser;
    int styleIndex = 0;
    QString saveFileFolder;
    QString audioFile;
    QString fontName;
    int fontSize = 0;
    bool fontBold = false;
    bool fontItalic = false;
    qint64 fontColor = 0;
    bool byPassList = false;
    bool useEMail = false;
};

// What the stored row yields once the start-up rules are applied to it.
struct AppliedOptions {
    int styleIndex = 0;
    QString sendFilePath;
    QString audioFilePath;
    bool soundFileExists = false;
    QRgb fontColor = 0;
};

StoredOptions readOptionsRow(const DataSet& options);

// The rules of loading: styles not offered here become 16; a blank received-files
// folder or sound file keeps the default; the sound is used only when its file exists.
AppliedOptions applyOptionsRow(const StoredOptions& stored, const QString& defaultFilesPath,
                               const QString& defaultAudioPath);

// Bold when only bold is set, italic when only italic, both when both; unchanged when neither.
void applyFontStyle(QFont& font, bool bold, bool italic);

void setTextColor(QPlainTextEdit* edit, QRgb color);
