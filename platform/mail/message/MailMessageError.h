#pragma once

#include <QString>
#include <stdexcept>

// A message that cannot be read, built or changed as asked; the text says why.
class MailMessageError : public std::runtime_error {
public:
    explicit MailMessageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A header too large to be read (see MailMessage::kMaxHeaderBytes and kMaxHeaderFields).
class MailHeaderTooLargeError : public MailMessageError {
public:
    using MailMessageError::MailMessageError;
};
