#pragma once

#include <QString>
#include <optional>

// Rules of the options window that need no widget.

// A font size entry as a size: a whole number above 0 (blanks around it allowed).
std::optional<int> fontSizeEntry(const QString& entry);

// The folder entry with "/" at its end (an empty entry becomes "/").
QString folderEntry(const QString& entry, const QString& delimiter);

// A folder that can take received files: it exists and can be written to.
bool usableFolder(const QString& path);

// The user name of a start-up list line (the text before its first " - "); empty
// when the line has no " - ".
std::optional<QString> startupUserOfLine(const QString& line);

// The user name carried by a peer line: the identity without its fixed 10-character
// prefix and without the number after its last blank.
QString userOfPeerLine(const QString& line);
