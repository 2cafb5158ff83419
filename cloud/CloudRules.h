#pragma once

#include <QDateTime>
#include <QString>

// The cloud tab's rules that need no widget.

// The compact date stamp of an audit row: the year, the month and the day with two digits,
// then the hour, the minute and the second without leading zeros (5 March 2026 09:07:03 gives
// "20260305973").
QString FlopDate(const QDateTime& when);

// The audit's name of the service chosen by WKRDBTN (1 "BoxDrive" .. 5 "AmazonCloudDrive"),
// empty for any other value.
QString auditServiceName(int wkrdbtn);

// The text of a cloud list line (its ID follows): the name, then the description, the path and
// the service where they are not blank after trimming, joined by " - ".
QString cloudAuditText(const QString& fileName, const QString& fileDesc, const QString& filePath,
                       const QString& sourceDst);

// The parts a click on a list line shows: the name, the text under "Created:" and the path, as
// far as the line has them.
struct AuditLineParts {
    bool hasName = false;
    QString name;
    bool hasCreated = false;
    QString created;
    QString path;  // empty when the line has no third part
};
AuditLineParts splitAuditLine(const QString& line);

// The part of `path` after the last `delimiter`, blanks trimmed.
QString lastNamePart(const QString& path, QChar delimiter);

// The name an upload is shown and recorded under: ".jpg" added when the path holds no ".",
// then lastNamePart().
QString uploadDisplayName(const QString& path, QChar delimiter);

// The file name "Download" proposes for a cloud item's name, so that the save dialog stays in
// the received-files folder: only the part after the last "/" or "\", fitted as a received
// attachment's name is (SafeFolder::fittedFileName: control characters "_", a long name
// shortened with its extension kept); empty for "." or ".." and for a name with a character
// that reverses the text direction, which an attachment is not saved under either.
QString downloadProposalName(const QString& cloudName);

// True for a name that previews as a picture (.png, .jpg, .jpeg in any case).
bool isPreviewName(const QString& name);

// The save dialog's filters of "Download".
QString pictureSaveFilter();
QString generalSaveFilter();
