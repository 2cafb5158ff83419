#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// Every failure of the mail protocol layer: connection, TLS, timeouts,
// malformed or over-long replies. The connection is closed when one is thrown,
// unless it is a MailServerError.
class MailError : public std::runtime_error {
public:
    explicit MailError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The server refused a command with an orderly reply (POP3 "-ERR", SMTP 4xx/5xx).
// The connection stays usable; serverText() is the reply as the server wrote it.
class MailServerError : public MailError {
public:
    MailServerError(const QString& message, const QByteArray& serverText)
        : MailError(message + QStringLiteral(": ") + QString::fromUtf8(serverText))
        , m_serverText(serverText)
    {
    }
    const QByteArray& serverText() const { return m_serverText; }

private:
    QByteArray m_serverText;
};
