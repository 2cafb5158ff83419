#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "platform/zip/SafeFolder.h"

struct zip;

// Bounds on what extraction writes, so that a small archive cannot fill the disk.
struct ZipLimits {
    qint64 maxEntries = 65535;
    qint64 maxTotalBytes = qint64(1) << 30;
    // An entry larger than ratioFloor may expand to at most maxRatio times its stored size,
    // and all entries together, when more than ratioFloor, to maxRatio times the archive's
    // size (small files of one repeated byte compress far better than that and do no harm).
    qint64 maxRatio = 200;
    qint64 ratioFloor = qint64(1) << 20;
};

// Reads a zip archive and extracts it.
class ZipReader {
public:
    // Opens the archive for reading. Throws ZipError when it is missing or not an archive.
    explicit ZipReader(const QString& archivePath);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    qint64 entryCount() const;

    // The entries' names as stored (folders end in "/"), in the archive's order.
    QStringList entryNames() const;

    // Extracts every entry into the existing `folder`, creating the folders that the
    // names hold, and returns the paths of the files written.
    //
    // Every entry is checked before anything is written; the archive is refused as a whole
    // (UnsafeNameError) when a name would land outside the folder (see SafeFolder) or an
    // entry is a symbolic link, and (ZipError) when it is encrypted, names one path twice or
    // when an entry or the whole exceeds `limits`. With Overwrite::Refuse an existing file
    // refuses the archive the same way (FileWriteError). A file whose data turns out
    // corrupt while it is read is not written and ends the extraction (ZipError); the files
    // written before it stay. The files reach the disk together, flushed once after the last.
    QStringList extractAll(const QString& folder, Overwrite overwrite,
                           const ZipLimits& limits = {}) const;

private:
    struct Entry;
    std::vector<Entry> checkedEntries(const QString& folder, Overwrite overwrite,
                                      const ZipLimits& limits) const;
    void extractFile(const Entry& entry, const QString& path, Overwrite overwrite) const;

    QString m_path;
    struct zip* m_archive = nullptr;
};
