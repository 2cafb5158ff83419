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
// Decodes by the byte-order mark when there is one, as UTF-8 otherwise; splits at
// CR LF, LF or CR. The exact inverse of encodeLines.
QStringList decodeLines(const QByteArray& payload);

// The account transfer: the marker "|##|" and eleven account fields.
inline constexpr int AccountTransferLines = 12;
QString accountTransferMarker();

// A received file name may become a file in the received-files folder only when it
// names a file there (SafeFolder's rule for a bare name: not empty, ".", "..", no
// separator, no control character).
bool isStorableFileName(const QString& name);
// name, or name + "@" + number for a repeated name.
QString numberedName(const QString& name, int number);

}  // namespace ResourceFormat
