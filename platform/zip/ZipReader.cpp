#include "platform/zip/ZipReader.h"

#include <sys/stat.h>
#include <zip.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <memory>

#include "platform/zip/LibZip.h"
#include "platform/zip/ZipError.h"

using namespace Qt::StringLiterals;

struct ZipReader::Entry {
    zip_uint64_t index = 0;
    QString name;  // without the "/" that marks a folder
    bool isFolder = false;
    zip_uint64_t size = 0;
};

namespace {

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

}  // namespace

ZipReader::ZipReader(const QString& archivePath) : m_path(archivePath) {
    if (!QFileInfo(archivePath).isFile()) {
        throw ZipError(u"The archive \"%1\" does not exist."_s.arg(m_path));
    }
    int code = 0;
    m_archive = zip_open(QFile::encodeName(m_path).constData(), ZIP_RDONLY, &code);
    if (!m_archive) {
        throw ZipError(
            u"Cannot open the archive \"%1\": %2."_s.arg(m_path, LibZip::errorText(code)));
    }
}

ZipReader::~ZipReader() { zip_discard(m_archive); }

qint64 ZipReader::entryCount() const { return zip_get_num_entries(m_archive, 0); }

QStringList ZipReader::entryNames() const {
    QStringList names;
    for (qint64 i = 0; i < entryCount(); ++i) {
        const char* name = zip_get_name(m_archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name) {
            throw ZipError(
                u"Cannot read the archive \"%1\": %2."_s.arg(m_path, LibZip::errorText(m_archive)));
        }
        names << QString::fromUtf8(name);
    }
    return names;
}

std::vector<ZipReader::Entry> ZipReader::checkedEntries(const QString& folder, Overwrite overwrite,
                                                        const ZipLimits& limits) const {
    if (entryCount() > limits.maxEntries) {
        throw ZipError(
            u"The archive \"%1\" is refused: it holds more than %2 entries."_s.arg(m_path).arg(
                limits.maxEntries));
    }
    const QStringList names = entryNames();
    std::vector<Entry> entries;
    QSet<QString> files;
    QSet<QString> folders;
    qint64 total = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        Entry entry;
        entry.index = zip_uint64_t(i);
        entry.isFolder = names[i].endsWith(u'/');
        entry.name = entry.isFolder ? names[i].chopped(1) : names[i];
        if (isSymbolicLink(m_archive, entry.index)) {
            throw UnsafeNameError(
                u"The archive \"%1\" is refused: its entry \"%2\" is a symbolic link."_s.arg(
                    m_path, names[i]));
        }
        const QString path = SafeFolder::checkedPath(folder, entry.name);
        zip_stat_t stat;
        if (zip_stat_index(m_archive, entry.index, 0, &stat) != 0) {
            throw ZipError(
                u"Cannot read the archive \"%1\": %2."_s.arg(m_path, LibZip::errorText(m_archive)));
        }
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
            throw ZipError(
                u"The archive \"%1\" is refused: its entry \"%2\" is protected by a password."_s
                    .arg(m_path, names[i]));
        }
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        // Compared with what is left, so that no sum of sizes can overflow.
        const qint64 left = limits.maxTotalBytes - total;
        if (left < 0 || entry.size > zip_uint64_t(left)) {
            throw ZipError(
                u"The archive \"%1\" is refused: its content is larger than %2 bytes."_s.arg(m_path)
                    .arg(limits.maxTotalBytes));
        }
        const zip_uint64_t stored = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
        if (qint64(entry.size) > limits.ratioFloor &&
            entry.size / std::max<zip_uint64_t>(stored, 1) > zip_uint64_t(limits.maxRatio)) {
            throw ZipError(
                u"The archive \"%1\" is refused: its entry \"%2\" would expand from %3 to %4 bytes, "
                "more than %5 times its stored size."_s.arg(m_path, names[i])
                    .arg(stored)
                    .arg(entry.size)
                    .arg(limits.maxRatio));
        }
        total += qint64(entry.size);
        if (!entry.isFolder) {
            if (files.contains(entry.name)) {
                throw ZipError(u"The archive \"%1\" is refused: it holds \"%2\" twice."_s.arg(
                    m_path, entry.name));
            }
            files.insert(entry.name);
            const QFileInfo existing(path);
            if (overwrite == Overwrite::Refuse && existing.exists()) {
                throw FileWriteError(
                    u"The archive \"%1\" is not extracted: \"%2\" exists already."_s.arg(m_path,
                                                                                         path));
            }
        }
        for (qsizetype slash = entry.name.indexOf(u'/'); slash >= 0;
             slash = entry.name.indexOf(u'/', slash + 1)) {
            folders.insert(entry.name.left(slash));
        }
        if (entry.isFolder) folders.insert(entry.name);
        entries.push_back(entry);
    }
    // Entries just under the floor can still add up: the whole is bounded by the archive's size.
    const qint64 archiveSize = QFileInfo(m_path).size();
    if (total > limits.ratioFloor && total / std::max<qint64>(archiveSize, 1) > limits.maxRatio) {
        throw ZipError(
            u"The archive \"%1\" is refused: its entries would expand from %2 to %3 bytes, more "
            "than %4 times the archive's size."_s.arg(m_path)
                .arg(archiveSize)
                .arg(total)
                .arg(limits.maxRatio));
    }
    for (const QString& name : std::as_const(files)) {
        if (folders.contains(name)) {
            throw ZipError(
                u"The archive \"%1\" is refused: it holds \"%2\" as a file and as a folder."_s.arg(
                    m_path, name));
        }
    }
    return entries;
}

QStringList ZipReader::extractAll(const QString& folder, Overwrite overwrite,
                                  const ZipLimits& limits) const {
    const std::vector<Entry> entries = checkedEntries(folder, overwrite, limits);
    QStringList written;
    try {
        for (const Entry& entry : entries) {
            if (entry.isFolder) {
                SafeFolder::makeFolder(folder, entry.name);
            } else {
                const QString path = SafeFolder::preparePath(folder, entry.name);
                extractFile(entry, path, overwrite);
                written << path;
            }
        }
    } catch (const std::exception&) {
        // The files written before the failure stay, so they go to the disk as well; the
        // failure is what the caller hears of.
        try {
            SafeFolder::syncFileSystem(folder);
        } catch (const std::exception&) {
        }
        throw;
    }
    SafeFolder::syncFileSystem(folder);
    return written;
}

void ZipReader::extractFile(const Entry& entry, const QString& path, Overwrite overwrite) const {
    const auto fail = [&](const QString& why) {
        throw ZipError(
            u"Cannot extract \"%1\" from the archive \"%2\": %3."_s.arg(entry.name, m_path, why));
    };
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(m_archive, entry.index, 0));
    if (!file) fail(LibZip::errorText(m_archive));
    // Flushed with the others at the end: one flush per file would take most of the time.
    SafeFileWriter writer(path, overwrite, SafeFileWriter::Flush::WithBatch);
    char buffer[64 * 1024];
    zip_uint64_t read = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) fail(QString::fromUtf8(zip_file_strerror(file.get())));
        if (n == 0) break;
        read += zip_uint64_t(n);
        // The limits were checked against the stated size; more data is never written.
        if (read > entry.size) fail(u"its data is longer than the archive says"_s);
        writer.write(buffer, n);
    }
    if (read != entry.size) fail(u"its data is shorter than the archive says"_s);
    writer.commit();
}
