#pragma once

#include <QString>

struct zip;

// Writes a new zip archive. Entries are compressed with deflate and named in UTF-8.
class ZipWriter {
public:
    // Starts an archive at `archivePath`. An existing file there is replaced, but only when
    // close() succeeds. Throws ZipError when the folder of the path does not exist.
    explicit ZipWriter(const QString& archivePath);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds the file at `sourcePath` under `entryName`, a relative name with "/" separators.
    // Throws UnsafeNameError for a name that extraction would refuse (see SafeFolder), and
    // ZipError when the file cannot be read or the name is taken already.
    void addFile(const QString& sourcePath, const QString& entryName);

    // Reads the added files, writes the archive with its directory and replaces the file.
    // Throws ZipError on failure (the old file then stays) or when nothing was added.
    void close();

private:
    QString m_path;
    struct zip* m_archive = nullptr;
    int m_entries = 0;
};
