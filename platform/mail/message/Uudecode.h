#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Files sent uuencoded inside a plain text ("begin 644 name" ... "end").
namespace Uudecode {

struct File {
    QString name;
    QByteArray content;
};

struct Result {
    QStringList lines;  // the text with the encoded blocks taken out
    QList<File> files;  // the decoded files in their order in the text
};

// Takes every well-formed uuencoded block out of the lines. A block that is not well formed
// (a line with characters outside the uuencode alphabet, too short for the length it
// announces, or no "end" line) is left in the text as it is.
Result extract(const QStringList& lines);

}  // namespace Uudecode
