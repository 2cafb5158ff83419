#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>
#include <utility>

// Rules about files, paths and list lines that need no widget.

enum class FileKind { None, Picture, Media, Text };

// The text of a path after its last '/', all of it when there is none.
QString fileNamePart(const QString& path);

// The extension of a path's file name, upper case without the dot; empty when the
// name has no '.' or nothing follows its last '.'.
QString fileExtension(const QString& path);

// The kind of an extension (upper case, without the dot), by the first of the three
// tables (entries upper case, without the dot) that holds it.
FileKind classifyExtension(const QString& extension, std::span<const QString> pictures,
                           std::span<const QString> media, std::span<const QString> text);

// The files a picture-log line may name, most likely first: the line's text before
// each " - " separator, shortest first, trimmed, empty ones left out. A log line
// begins with the picture's tag text (a name or path, " - ", a user) and goes on
// with further " - " parts; the name itself may contain " - ".
QStringList logLinePaths(const QString& line);

// The file name proposed when a picture is saved: the name of the picture its tag text
// names (the text before the tag's last " - ", cut after its last '/'), so a tag that
// holds a full path proposes the file's own name.
QString proposedPictureName(const QString& tag);

// A tag text "name - user" split at its first " - "; empty when there is none.
std::optional<std::pair<QString, QString>> splitTagText(const QString& tag);

// The lines of the favorites and history lists (fields joined by " - ", the row
// number last). A history row's kind "S" reads "Sent", any other "Received".
QString favoriteLine(const QString& fileName, const QString& filePath, const QString& dateCreated,
                     qint64 id);
QString historyLine(const QString& fileName, const QString& filePath, const QString& sentRecvd,
                    const QString& remoteUser, const QString& dateCreated, qint64 id);

// The content of a text file as text: UTF-8 when it is valid UTF-8, Latin-1
// otherwise. Empty when the content is not plain text (it holds NUL bytes).
std::optional<QString> decodePlainText(const QByteArray& content);

// A save path with the extension added when its own does not name a picture format
// that can be written (so "beach.jpg - Ann" becomes "beach.jpg - Ann.jpg").
QString withPictureExtension(const QString& path, const QString& defaultExtension);
