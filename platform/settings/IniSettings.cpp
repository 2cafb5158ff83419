#include "platform/settings/IniSettings.h"

#include <QFile>
#include <QFileInfo>

std::unique_ptr<QSettings> loadIniSettings(const QString& path) {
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
