/*
 * Reads optional ini settings in two ways: loadIniSettings parses the whole file with QSettings,
 * and iniValueAsWritten scans the raw text for one key whose value QSettings would alter. The
 * second reads the file again on every call and shares no state with the first.
 */
#include "platform/settings/IniSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

std::unique_ptr<QSettings> loadIniSettings(const QString& path) {
    // An existing file that cannot be opened throws here with QFile's reason, since the status
    // check below only looks for FormatError. A missing file skips the probe and gives empty
    // settings.
    if (QFileInfo::exists(path)) {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            throw IniSettingsError(QStringLiteral("Cannot read the settings file %1: %2").arg(path, probe.errorString()));
        }
    }
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (settings->status() == QSettings::FormatError) {
        throw IniSettingsError(
            QStringLiteral("The settings file %1 is malformed: every line must be a [Section] or key=value").arg(path));
    }
    return settings;
}

namespace {

// The value after `=` (blanks before it already trimmed), by the rule in the header.
QString writtenValue(const QString& value, const QString& name) {
    // For example, x, y ; c unquoted gives x, y, while "a;b" ; note gives a;b. A quoted value
    // cannot itself contain a quote.
    if (!value.startsWith(u'"')) return value.section(u';', 0, 0).trimmed();
    const qsizetype close = value.indexOf(u'"', 1);
    if (close < 0) throw IniSettingsError(QStringLiteral("%1 opens a quote that it does not close").arg(name));
    const QString after = value.mid(close + 1).trimmed();
    if (!after.isEmpty() && !after.startsWith(u';')) {
        throw IniSettingsError(QStringLiteral("%1 has text after its closing quote").arg(name));
    }
    return value.mid(1, close - 1);
}

}  // namespace

std::optional<QString> iniValueAsWritten(const QString& path, const QString& section, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString name = section + u'/' + key;
    QString text = QString::fromUtf8(file.readAll());
    // A leading byte order mark is dropped so that the first line can still match a section
    // header.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    std::optional<QString> found;
    bool inSection = false;
    for (const QString& raw : text.split(u'\n')) {
        // Trimming also removes the carriage return of CRLF line ends. Section and key names
        // compare case-sensitively, and keys before any section header are never matched.
        const QString line = raw.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            inSection = line.mid(1, line.size() - 2).trimmed() == section;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inSection || equals < 0 || line.left(equals).trimmed() != key) continue;
        // The scan goes on after a match, so a second occurrence is found, also under a repeated
        // section header, and throws even when the values agree.
        if (found) throw IniSettingsError(QStringLiteral("%1 is given more than once").arg(name));
        found = writtenValue(line.mid(equals + 1).trimmed(), name);
    }
    return found;
}
