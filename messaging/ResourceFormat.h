#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// What two copies agree on: resource descriptions, text payloads and the account
// transfer. Plain functions, shared by the senders and the receiver.
namespace ResourceFormat {

enum class Kind { None, Picture, Text, File, Account };

// Tested in this order: "Photo", "Text", "File" prefixes, then exactly "EMail".
Kind kindOf(const QString& description);

QString textDescription(const QString& localUser);
QString pictureDescription(const QString& tagText);
// fileName is cut to its part after the last "/".
QString fileDescription(const QString& filePath, const QString& localUser);

// "Photo" + rest: split at the first " - "; the sender is trimmed.
struct PictureParts {
    bool split = false;  // false: no " - " in the rest, so no name and no sender
    QString rest;
    QString name;
    QString sender;
};
PictureParts parsePicture(const QString& description);

// "File" + rest: split at the last "-"; the name is cut after its last "/" and
// trimmed; the sender starts two characters after the hyphen, trimmed.
struct FileParts {
    bool split = false;  // false: no hyphen, so an empty name and no sender
    QString name;
    QString sender;
};
FileParts parseFile(const QString& description);

// The sender of a text message: the description after "Text".
QString textSender(const QString& description);

// Lines as UTF-8 with a byte-order mark, joined by line feeds, no break after the last.
QByteArray encodeLines(const QStringList& lines);
// Decodes by the byte-order mark when there is one (UTF-8, UTF-16 or UTF-32), as UTF-8
// otherwise; splits at CR LF, LF or CR. The exact inverse of encodeLines.
QStringList decodeLines(const QByteArray& payload);
// The lines of a text box: a final line break ends the last line and starts no empty one.
QStringList composeLines(const QString& text);

// The account transfer: the marker "|##|" and eleven account fields.
inline constexpr int AccountTransferLines = 12;
QString accountTransferMarker();

// Why a received file name cannot become a file in the received-files folder
// (SafeFolder's rule for received names); empty when it can.
QString refusedFileName(const QString& name);
// name, or name + "@" + number for a repeated name.
QString numberedName(const QString& name, int number);

}  // namespace ResourceFormat
