#pragma once

#include <QString>
#include <stdexcept>

// Raised by the LAN layer when an operation cannot be done; what() is a UTF-8 sentence for the
// user.
class LanError : public std::runtime_error {
public:
    explicit LanError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Raised when a stream is sent to a remote profile that is not connected.
class LanNotConnectedError : public LanError {
public:
    using LanError::LanError;
};
