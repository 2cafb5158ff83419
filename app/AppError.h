#pragma once

#include <QString>
#include <stdexcept>

// An error of the program's own that stops the operation in progress; its text is
// shown to the user as it stands.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
