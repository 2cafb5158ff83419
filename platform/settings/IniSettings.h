#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

class IniSettingsError : public std::runtime_error {
public:
    explicit IniSettingsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// An optional settings file in ini format. A missing file gives empty settings (every
// caller falls back to its default); a file that exists but cannot be read or parsed
// throws IniSettingsError naming the file.
std::unique_ptr<QSettings> loadIniSettings(const QString& path);

// The value of `key` in `[section]` of the ini file at path as the user wrote it, for text
// that QSettings would take apart (a comma makes a list, a backslash an escape, a leading @ a
// type). The file is read as UTF-8. An unquoted value is taken whole up to the first `;` (a
// comment), blanks around it trimmed; a value that begins with `"` is taken as written up to the
// next `"`, after which only blanks and a comment may follow. Nothing when the file or the key is
// missing; throws IniSettingsError naming the key when the key is given twice, a quote is not
// closed or text follows it.
std::optional<QString> iniValueAsWritten(const QString& path, const QString& section, const QString& key);
