/*
 * Stores one client's tokens in a small line-based file of bracketed sections and key=value lines,
 * with percent-encoded values. Reading picks out a single named section, while writing replaces
 * the whole file with that section alone. The writer and the reader use the same keys and the same
 * encoding.
 */
#include "platform/cloud/TokenFile.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include "platform/cloud/CloudError.h"

namespace {

constexpr qint64 kMaxTokenFileSize = 64 * 1024;

const QByteArray kAccessKey = "AccessToken";
const QByteArray kRefreshKey = "RefreshToken";
const QByteArray kExpiresKey = "ExpiresAt";

// Encoding keeps "/+=:" readable but encodes line breaks and "%", so any value fits on one line
// and decodes back unchanged.
QByteArray encoded(const QString& value) { return QUrl::toPercentEncoding(value, "/+=:"); }

QString decoded(const QByteArray& value) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

}  // namespace

CloudTokens readTokenFile(const QString& path, const QString& section) {
    QFile file(path);
    // A missing file is not an error: it yields empty tokens, as if never signed in.
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly)) {
        throw CloudError(
            QStringLiteral("Cannot read the token file %1: %2").arg(path, file.errorString()));
    }
    // Reading one byte past the cap tells an oversized file from one exactly at the cap.
    const QByteArray content = file.read(kMaxTokenFileSize + 1);
    if (content.size() > kMaxTokenFileSize)
        throw CloudError(QStringLiteral("The token file %1 is too large to be one.").arg(path));

    CloudTokens tokens;
    const QByteArray wanted = section.toUtf8();
    // With an empty section name, the keys before any header are the ones read, which matches a
    // file written with no header.
    QByteArray current;  // keys before the first header are in the unnamed section
    for (const QByteArray& rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            current = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Lines outside the wanted section, and lines without a key before "=", are skipped; a
        // repeated key keeps its last value.
        if (current != wanted || equals <= 0) continue;
        const QByteArray key = line.left(equals).trimmed();
        const QString value = decoded(line.mid(equals + 1).trimmed());
        if (key == kAccessKey)
            tokens.accessToken = value;
        else if (key == kRefreshKey)
            tokens.refreshToken = value;
        else if (key == kExpiresKey)
            tokens.expiresAt = QDateTime::fromString(value, Qt::ISODate);
    }
    return tokens;
}

void writeTokenFile(const QString& path, const QString& section, const CloudTokens& tokens) {
    QByteArray content;
    // The file is rewritten with this section only, so any other sections in it are not kept.
    if (!section.isEmpty()) content += '[' + section.toUtf8() + "]\n";
    content += kAccessKey + '=' + encoded(tokens.accessToken) + '\n';
    content += kRefreshKey + '=' + encoded(tokens.refreshToken) + '\n';
    if (tokens.expiresAt.isValid())
        content +=
            kExpiresKey + '=' + tokens.expiresAt.toUTC().toString(Qt::ISODate).toUtf8() + '\n';

    QSaveFile file(path);
    // The steps short-circuit in order: permissions are limited to the owner before anything is
    // written. QSaveFile replaces the file only on commit, so on any failure the old file stays
    // unchanged.
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         file.write(content) == content.size() && file.commit();
    if (!written) {
        throw CloudError(
            QStringLiteral("Cannot write the token file %1: %2").arg(path, file.errorString()));
    }
}

void removeTokenFile(const QString& path) {
    QFile file(path);
    // A file that is already absent counts as removed.
    if (file.exists() && !file.remove()) {
        throw CloudError(
            QStringLiteral("Cannot remove the token file %1: %2").arg(path, file.errorString()));
    }
}
