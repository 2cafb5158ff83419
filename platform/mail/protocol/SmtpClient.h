#pragma once

#include "platform/mail/protocol/ByteStream.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CommandChannel;
class QIODevice;
class MailMessage;

enum class SmtpLogin {
    None,   // send without logging in
    Simple, // AUTH PLAIN or AUTH LOGIN with user name and password, whichever the server offers
};

// The server and the login. The port is 25 unless set; implicit TLS is usually on port 465.
struct SmtpSettings : StreamOptions {
    SmtpSettings() { port = 25; }
    SmtpLogin login = SmtpLogin::None;
    QString user;
    QString password;
};

// A synchronous SMTP client. Every call blocks until the server has answered
// and throws MailError on failure: MailServerError when the server refused a
// command with a 4xx/5xx reply (the connection stays open), any other
// MailError after closing the connection.
class SmtpClient {
public:
    explicit SmtpClient(std::shared_ptr<StreamFactory> streams = socketStreamFactory());
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Connects, reads the greeting and introduces itself (EHLO, or HELO when
    // EHLO is refused). On a plain connection whose server offers STARTTLS the
    // connection is made secure first; then logs in when settings ask for it.
    // An open session is closed first; a failed connect or a refused login
    // leaves nothing open.
    void connect(const SmtpSettings& settings);
    bool connected() const;
    // Sends message (the raw bytes of a whole message; any line ends) from
    // sender to every recipient (the To and Cc addresses, bare, without
    // names). Addresses holding line breaks, control characters or angle
    // brackets are refused before anything is sent.
    void send(const QString& sender, const QStringList& recipients, const QByteArray& message);
    // The same with the message read from a device, piece by piece, so that a large
    // message is never held whole; a read error is a MailError. complete runs when the
    // device has ended, before the message is closed; when it throws, the connection is
    // closed without ending the message, so the server drops it.
    void send(const QString& sender, const QStringList& recipients, QIODevice& message,
              const std::function<void()>& complete = {});
    // Sends message from its sender's address to its To and Cc addresses. It is built
    // while it is sent (through a pipe), so that its files are never held in memory
    // whole; a message that cannot be built is not delivered.
    void send(const MailMessage& message);
    // Ends the session with QUIT and closes the connection. Never throws: the
    // messages sent are with the server already.
    void disconnect();

private:
    struct Reply {
        int code = 0;
        QList<QByteArray> lines; // text after the code, one per reply line
        QByteArray text() const;
    };

    Reply readReply();
    Reply command(const QByteArray& line);
    void require(const Reply& reply, int code, const QString& failure);
    void introduce();
    void upgradeWhenOffered();
    void logIn(const QByteArray& user, const QByteArray& password);
    void resetTransaction();
    CommandChannel& channel();
    // The parameters of an EHLO extension, or a null array when not offered.
    QByteArray extension(const QByteArray& keyword) const;

    std::shared_ptr<StreamFactory> m_streams;
    std::unique_ptr<CommandChannel> m_channel;
    QString m_host;
    QList<QByteArray> m_extensions; // EHLO keyword lines, upper-cased
};
