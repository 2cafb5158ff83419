#include "platform/zip/ZipWriter.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/zip/LibZip.h"
#include "platform/zip/SafeFolder.h"
#include "platform/zip/ZipError.h"

using namespace Qt::StringLiterals;

ZipWriter::ZipWriter(const QString& archivePath) : m_path(archivePath) {
    const QFileInfo info(archivePath);
    if (!info.dir().exists()) {
        throw ZipError(
            u"Cannot create the archive \"%1\": its folder does not exist."_s.arg(m_path));
    }
    if (info.isDir()) {
        throw ZipError(u"Cannot create the archive \"%1\": it is a folder."_s.arg(m_path));
    }
    int code = 0;
    m_archive = zip_open(QFile::encodeName(m_path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!m_archive) {
        throw ZipError(
            u"Cannot create the archive \"%1\": %2."_s.arg(m_path, LibZip::errorText(code)));
    }
}

ZipWriter::~ZipWriter() {
    if (m_archive) zip_discard(m_archive);
}

void ZipWriter::addFile(const QString& sourcePath, const QString& entryName) {
    if (!m_archive) throw ZipError(u"The archive \"%1\" is closed already."_s.arg(m_path));
    SafeFolder::checkedParts(entryName);
    const QFileInfo source(sourcePath);
    if (!source.isFile() || !source.isReadable()) {
        throw ZipError(
            u"Cannot add \"%1\" to the archive: it is not a readable file."_s.arg(sourcePath));
    }
    const QByteArray name = entryName.toUtf8();
    if (zip_name_locate(m_archive, name.constData(), ZIP_FL_ENC_RAW) >= 0) {
        throw ZipError(
            u"The archive \"%1\" holds an entry named \"%2\" already."_s.arg(m_path, entryName));
    }
    zip_source_t* data =
        zip_source_file(m_archive, QFile::encodeName(sourcePath).constData(), 0, 0);
    if (!data) {
        throw ZipError(u"Cannot add \"%1\" to the archive: %2."_s.arg(
            sourcePath, LibZip::errorText(m_archive)));
    }
    const zip_int64_t index = zip_file_add(m_archive, name.constData(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(data);
        throw ZipError(u"Cannot add \"%1\" to the archive: %2."_s.arg(
            sourcePath, LibZip::errorText(m_archive)));
    }
    if (zip_set_file_compression(m_archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0) {
        throw ZipError(
            u"Cannot compress \"%1\": %2."_s.arg(sourcePath, LibZip::errorText(m_archive)));
    }
    ++m_entries;
}

void ZipWriter::close() {
    if (!m_archive) throw ZipError(u"The archive \"%1\" is closed already."_s.arg(m_path));
    if (m_entries == 0) {
        throw ZipError(
            u"The archive \"%1\" is not written: no file was added to it."_s.arg(m_path));
    }
    if (zip_close(m_archive) != 0) {
        const QString why = LibZip::errorText(m_archive);
        zip_discard(m_archive);
        m_archive = nullptr;
        throw ZipError(u"Cannot write the archive \"%1\": %2."_s.arg(m_path, why));
    }
    m_archive = nullptr;
}
