#pragma once

#include <QString>
#include <stdexcept>

// Raised by a table when a file cannot be read or written, or an operation is not
// allowed in the table's state.
class DataSetError : public std::runtime_error {
public:
    explicit DataSetError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
