#include "platform/zip/SafeFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool isControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }

// The marks, embeddings, overrides and isolates that change the direction of text.
bool isDirectionControl(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

// The refusals shared by every rule: characters no name written here may hold.
void checkCharacters(const QString& name, const std::function<void(const QString&)>& refuse) {
    if (std::any_of(name.cbegin(), name.cend(), isControl)) refuse(u"it holds a control character"_s);
    if (std::any_of(name.cbegin(), name.cend(), isDirectionControl)) {
        refuse(u"it holds a character that reverses the text direction"_s);
    }
}

// Shows a name in a message without letting control characters break the message.
QString shown(const QString& name) {
    QString out;
    for (QChar c : name) out += isControl(c) || isDirectionControl(c) ? QChar(u'?') : c;
    return u'"' + out + u'"';
}

}  // namespace

namespace SafeFolder {

QStringList checkedParts(const QString& relativeName) {
    const auto refuse = [&](const QString& why) {
        throw UnsafeNameError(u"The name %1 is refused: %2."_s.arg(shown(relativeName), why));
    };
    if (relativeName.isEmpty()) refuse(u"it is empty"_s);
    if (relativeName.startsWith(u'/')) refuse(u"it is an absolute path"_s);
    if (relativeName.contains(u'\\')) refuse(u"it holds a backslash"_s);
    checkCharacters(relativeName, refuse);
    const QStringList parts = relativeName.split(u'/');
    for (const QString& part : parts) {
        if (part.isEmpty()) refuse(u"it holds an empty folder name"_s);
        if (part == u".." || part == u".") refuse(u"it would lead outside its folder"_s);
    }
    return parts;
}

void checkFileName(const QString& fileName) {
    if (checkedParts(fileName).size() != 1) {
        throw UnsafeNameError(
            u"The file name %1 is refused: it holds a folder separator."_s.arg(shown(fileName)));
    }
}

void checkReceivedFileName(const QString& fileName) {
    const auto refuse = [&](const QString& why) {
        throw UnsafeNameError(u"The file name %1 is refused: %2."_s.arg(shown(fileName), why));
    };
    if (fileName.isEmpty()) refuse(u"it is empty"_s);
    if (fileName == u".." || fileName == u".") refuse(u"it would lead outside its folder"_s);
    if (fileName.contains(u'/')) refuse(u"it holds a folder separator"_s);
    checkCharacters(fileName, refuse);
    if (fileName.toUtf8().size() > MaxReceivedNameBytes) {
        refuse(u"it is longer than %1 bytes"_s.arg(MaxReceivedNameBytes));
    }
}

QString fittedFileName(const QString& fileName) {
    constexpr qsizetype MaxKeptExtensionBytes = 16;
    QString name = fileName;
    std::replace_if(name.begin(), name.end(), isControl, u'_');
    if (name.toUtf8().size() <= MaxReceivedNameBytes) return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QByteArray extension = dot > 0 ? name.sliced(dot).toUtf8() : QByteArray();
    const QByteArray kept = extension.size() <= MaxKeptExtensionBytes ? extension : QByteArray();
    const QByteArray stem = name.toUtf8().chopped(kept.size());
    // Cut before a character's first byte, never inside it.
    qsizetype cut = MaxReceivedNameBytes - kept.size();
    while (cut > 0 && (uchar(stem[cut]) & 0xC0) == 0x80) --cut;
    return QString::fromUtf8(stem.left(cut) + kept);
}

namespace {

// Walks the parts of a checked name below `folder`, refusing symbolic links, and creates
// the first `foldersToMake` parts as folders where missing.
QString walk(const QString& folder, const QString& relativeName, qsizetype foldersToMake) {
    const QStringList parts = checkedParts(relativeName);
    if (!QFileInfo(folder).isDir()) {
        throw FileWriteError(u"The folder \"%1\" does not exist."_s.arg(folder));
    }
    QString path = folder;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += u'/' + parts[i];
        const QFileInfo info(path);
        if (info.isSymLink()) {
            throw UnsafeNameError(u"The name %1 is refused: \"%2\" is a symbolic link."_s.arg(
                shown(relativeName), path));
        }
        const bool mustBeFolder = i + 1 < parts.size();
        if (info.exists() && mustBeFolder && !info.isDir()) {
            throw FileWriteError(
                u"Cannot create the folder \"%1\": a file of that name exists."_s.arg(path));
        }
        if (!info.exists() && i < foldersToMake && !QDir().mkdir(path)) {
            throw FileWriteError(u"Cannot create the folder \"%1\"."_s.arg(path));
        }
    }
    return path;
}

}  // namespace

QString checkedPath(const QString& folder, const QString& relativeName) {
    return walk(folder, relativeName, 0);
}

QString preparePath(const QString& folder, const QString& relativeName) {
    return walk(folder, relativeName, relativeName.count(u'/'));
}

QString makeFolder(const QString& folder, const QString& relativeName) {
    const QString path = walk(folder, relativeName, relativeName.count(u'/') + 1);
    if (!QFileInfo(path).isDir()) {
        throw FileWriteError(
            u"Cannot create the folder \"%1\": a file of that name exists."_s.arg(path));
    }
    return path;
}

QString writeFile(const QString& folder, const QString& relativeName, const QByteArray& data,
                  Overwrite overwrite) {
    const QString path = preparePath(folder, relativeName);
    SafeFileWriter writer(path, overwrite);
    writer.write(data.constData(), data.size());
    writer.commit();
    return path;
}

void syncFileSystem(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileWriteError(u"Cannot open the folder \"%1\": %2."_s.arg(folder, systemText(errno)));
#ifdef __linux__
    const int error = ::syncfs(fd) == 0 ? 0 : errno;
#else
    ::sync();
    const int error = 0;
#endif
    ::close(fd);
    if (error != 0) {
        throw FileWriteError(
            u"Cannot write the files in \"%1\" to the disk: %2."_s.arg(folder, systemText(error)));
    }
}

}  // namespace SafeFolder

SafeFileWriter::SafeFileWriter(const QString& path, Overwrite overwrite, Flush flush)
    : m_path(path), m_flush(flush) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        throw UnsafeNameError(u"\"%1\" is a symbolic link and is not written through."_s.arg(path));
    }
    if (info.isDir()) fail(u"a folder of that name exists"_s);
    if (info.exists() && overwrite == Overwrite::Refuse) fail(u"the file exists already"_s);
    // A short name of its own, so that even the longest file name has a temporary beside it.
    m_temporary.setFileName(info.absolutePath() + u"/."_s +
                            QUuid::createUuid().toString(QUuid::Id128) + u".part"_s);
    if (!m_temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly)) fail(m_temporary.errorString());
    // A replaced file keeps its permissions.
    if (info.exists() && !m_temporary.setPermissions(info.permissions())) {
        const QString why = m_temporary.errorString();
        m_temporary.remove();
        fail(why);
    }
}

SafeFileWriter::~SafeFileWriter() {
    if (!m_committed) m_temporary.remove();
}

void SafeFileWriter::write(const char* data, qint64 size) {
    if (m_temporary.write(data, size) != size) fail(m_temporary.errorString());
}

void SafeFileWriter::commit() {
    if (!m_temporary.flush()) fail(m_temporary.errorString());
    if (m_flush == Flush::OnCommit && ::fsync(m_temporary.handle()) != 0) fail(systemText(errno));
    m_temporary.close();
    if (m_temporary.error() != QFileDevice::NoError) fail(m_temporary.errorString());
    // Replaces what stands under the name in one step; a symbolic link there is replaced,
    // never followed.
    if (std::rename(QFile::encodeName(m_temporary.fileName()).constData(),
                    QFile::encodeName(m_path).constData()) != 0) {
        fail(systemText(errno));
    }
    m_committed = true;
}

void SafeFileWriter::fail(const QString& what) const {
    throw FileWriteError(u"Cannot write \"%1\": %2."_s.arg(m_path, what));
}
