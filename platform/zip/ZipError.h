#pragma once

#include <QString>
#include <stdexcept>

// An archive that cannot be created, opened, read or written, or whose content is refused.
class ZipError : public std::runtime_error {
public:
    explicit ZipError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
