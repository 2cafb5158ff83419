#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <span>

class QRegularExpression;

// Replaces the file at path with the pieces, one after the other, or leaves it
// untouched. The bytes go to a
// temporary file ".<file name>.tmp-<8 hex digits>" beside it, are
// written unbuffered with every write checked and synced to disk, then renamed
// over the file; the folder is synced after the rename. A symbolic link is
// followed: its target is replaced. A replaced file keeps its permissions unless
// ownerOnly asks for owner read and write only.
// Returns an empty text on success, otherwise the cause of the failure, ending with
// the system's text for it (e.g. "No space left on device"). Only a failed sync of
// the folder is reported after the file has been replaced.
QString writeAtomically(const QString& path, std::span<const QByteArrayView> pieces, bool ownerOnly);

// Syncs a folder to disk, so that a rename in it survives a power cut. Returns 0 on
// success, otherwise the system's error number.
int syncFolder(const QByteArray& folder);

// Removes the files in folder whose names `name` matches: temporaries that writes cut
// short by a crash left there. Only regular files go (a temporary is never a link
// or a folder), and none that someone holds an flock on: a writer that shares the
// folder with other processes locks its temporary while it writes. Returns the files
// that could not be removed, each with its cause.
QStringList removeFilesNamed(const QString& folder, const QRegularExpression& name);

// Removes the temporary table files (".<name>.cds.tmp-<8 hex digits>") in folder, as
// removeFilesNamed. Temporaries of the earlier form "<name>.cds.XXXXXX" are kept: that
// form is also one a person gives a copy of a table.
QStringList removeStaleTemporaries(const QString& folder);
