#include "platform/zip/SafeFolder.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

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

}  // namespace SafeFolder

SafeFileWriter::SafeFileWriter(const QString& path, Overwrite overwrite) : m_file(path) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        throw UnsafeNameError(u"\"%1\" is a symbolic link and is not written through."_s.arg(path));
    }
    if (info.isDir()) fail(u"a folder of that name exists"_s);
    if (info.exists() && overwrite == Overwrite::Refuse) fail(u"the file exists already"_s);
    if (!m_file.open(QIODevice::WriteOnly)) fail(m_file.errorString());
}

void SafeFileWriter::write(const char* data, qint64 size) {
    if (m_file.write(data, size) != size) fail(m_file.errorString());
}

void SafeFileWriter::commit() {
    if (!m_file.commit()) fail(m_file.errorString());
}

void SafeFileWriter::fail(const QString& what) const {
    throw FileWriteError(u"Cannot write \"%1\": %2."_s.arg(m_file.fileName(), what));
}
