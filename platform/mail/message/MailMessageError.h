#pragma once

#include <QString>
#include <stdexcept>

// A message that cannot be read, built or changed as asked; the text says why.
class MailMessageError : public std::runtime_error {
public:
    explicit MailMessageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
