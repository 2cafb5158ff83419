#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <stdexcept>

class IniSettingsError : public std::runtime_error {
public:
    explicit IniSettingsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// An optional settings file in ini format. A missing file gives empty settings (every
// caller falls back to its default); a file that exists but cannot be read or parsed
// throws IniSettingsError naming the file.
std::unique_ptr<QSettings> loadIniSettings(const QString& path);
