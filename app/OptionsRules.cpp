#include "app/OptionsRules.h"

#include <QFileInfo>

std::optional<int> fontSizeEntry(const QString& entry) {
    bool ok = false;
    const int size = entry.trimmed().toInt(&ok);
    if (!ok || size < 1) return std::nullopt;
    return size;
}

QString folderEntry(const QString& entry, const QString& delimiter) {
    return entry.endsWith(delimiter) ? entry : entry + delimiter;
}

bool usableFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && info.isWritable();
}

std::optional<QString> startupUserOfLine(const QString& line) {
    const qsizetype at = line.indexOf(QStringLiteral(" - "));
    if (at < 0) return std::nullopt;
    return line.left(at);
}

QString userOfPeerLine(const QString& line) {
    QString s = line.mid(10);
    const qsizetype blank = s.lastIndexOf(QLatin1Char(' '));
    if (blank >= 0) s.truncate(blank);
    return s;
}
