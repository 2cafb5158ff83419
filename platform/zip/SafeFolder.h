#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <stdexcept>

// Writing files whose names come from outside (archive entries, mail attachment names)
// into a folder, so that nothing lands outside that folder.
//
// A name is a relative path with "/" separators. It is refused, never repaired, when it
// is empty, absolute, holds an empty, "." or ".." part, a backslash (archives written
// elsewhere use it as a separator), a control character or a character that reverses
// the text direction (it disguises a name's extension), or when a part of it inside the
// folder is a symbolic link.

// A name refused because it would lead outside its folder or is not usable as a name.
class UnsafeNameError : public std::runtime_error {
public:
    explicit UnsafeNameError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A file or folder that cannot be created or written.
class FileWriteError : public std::runtime_error {
public:
    explicit FileWriteError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// What happens when the file to write already exists. A symbolic link in its place is
// refused either way, so that a write never follows a link out of the folder.
enum class Overwrite { Refuse, Replace };

namespace SafeFolder {

// The parts of a relative name, checked as described above. Throws UnsafeNameError.
QStringList checkedParts(const QString& relativeName);

// Checks a bare file name (one part, no separator). Throws UnsafeNameError.
void checkFileName(const QString& fileName);

// The longest received file name taken, in UTF-8 bytes: room is left for a number
// added to a repeated name within the file systems' 255.
inline constexpr int MaxReceivedNameBytes = 240;

// Checks a file name received from another copy of the program, which names one file
// in a folder on this system: refused when it is empty, ".", "..", holds a "/", a
// control or direction character, or is longer than MaxReceivedNameBytes. A backslash
// is an ordinary character here. Throws UnsafeNameError.
void checkReceivedFileName(const QString& fileName);

// A bare file name from outside made fit to be written where that does not change where
// it leads: each control character becomes "_", and a name longer than
// MaxReceivedNameBytes is shortened to that, keeping its extension (up to 16 bytes from the
// last "."). Separators, "." and "..", and direction characters stay for the checks to refuse.
QString fittedFileName(const QString& fileName);

// The path of `relativeName` inside the existing `folder`, checked but nothing created.
// Throws UnsafeNameError for a bad name or a symbolic link on the way, FileWriteError when
// the folder is missing.
QString checkedPath(const QString& folder, const QString& relativeName);

// As checkedPath, then creates the folders that lead to the named file. Throws
// FileWriteError when one cannot be made.
QString preparePath(const QString& folder, const QString& relativeName);

// As checkedPath, then creates the named folder itself and those that lead to it.
QString makeFolder(const QString& folder, const QString& relativeName);

// Writes `data` to `relativeName` inside `folder` (see preparePath) and returns the path.
QString writeFile(const QString& folder, const QString& relativeName, const QByteArray& data,
                  Overwrite overwrite);

// Flushes what was written on the file system that holds `folder` to the disk. Throws
// FileWriteError when it cannot.
void syncFileSystem(const QString& folder);

}  // namespace SafeFolder

// Writes one file in full or not at all: the content goes to a hidden temporary file
// beside it and appears under its name only on commit(); a writer destroyed before that
// leaves nothing behind.
class SafeFileWriter {
public:
    // When the file reaches the disk: commit() flushes it, or the caller flushes a batch of
    // files at once with SafeFolder::syncFileSystem (a flush per file costs far more than
    // writing a small file, and its cost grows with the folder).
    enum class Flush { OnCommit, WithBatch };

    // Throws UnsafeNameError when a symbolic link stands in the file's place, and
    // FileWriteError when the file exists and `overwrite` is Refuse, when a folder stands in
    // its place, or when it cannot be opened.
    SafeFileWriter(const QString& path, Overwrite overwrite, Flush flush = Flush::OnCommit);
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    void write(const char* data, qint64 size);
    void commit();

private:
    [[noreturn]] void fail(const QString& what) const;

    QString m_path;
    QFile m_temporary;
    Flush m_flush;
    bool m_committed = false;
};
