#pragma once

#include "platform/mail/protocol/ByteStream.h"
#include "platform/mail/protocol/DotStuffing.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

class CommandChannel;
class MailMessage;

// The server and the login. The port is 110 unless set; implicit TLS is usually on port 995.
struct Pop3Settings : StreamOptions {
    Pop3Settings() { port = 110; }
    QString user;
    QString password;
};

struct Pop3Status {
    qint64 count = 0; // messages in the mailbox
    qint64 size = 0;  // their total size in bytes
};

// A synchronous POP3 client. Every call blocks until the server has answered
// and throws MailError on failure: MailServerError when the server answered
// "-ERR" (the connection stays open), any other MailError after closing the
// connection. Messages are numbered from 1.
class Pop3Client {
public:
    explicit Pop3Client(std::shared_ptr<StreamFactory> streams = socketStreamFactory());
    // Closes without QUIT, so deletion marks of an open session are dropped.
    ~Pop3Client();
    Pop3Client(const Pop3Client&) = delete;
    Pop3Client& operator=(const Pop3Client&) = delete;

    // Connects and logs in with USER/PASS. On a plain connection whose server
    // offers STLS, the connection is made secure before the user name is sent.
    // An open session is closed first (without QUIT); a failed connect or a
    // refused login leaves nothing open.
    void connect(const Pop3Settings& settings);
    bool connected() const;
    // Ends the session with QUIT, so that the server removes the messages
    // marked for deletion. The connection is closed in every case; throws when
    // the server could not finish the session. Does nothing when not connected.
    void disconnect();

    // The most a message list (LIST) may hold, as much as a message: a list of 10 million
    // entries for messages of up to 9 GB each (at most 21 bytes an entry, 210 MB) passes,
    // and a list that never ends is cut off there.
    static constexpr qsizetype MaxListSize = MaxMessageSize;

    void noop();
    Pop3Status stat();
    // Lists the messages (LIST); returns how many the server listed. The sizes it gives for
    // the first keepAtMost of them are kept for the session, to bound their content. A list
    // past MaxListSize or with an unreadable entry is a MailError.
    qint64 list(qsizetype keepAtMost);
    // The header of message n (TOP n 0), as sent, with CRLF line ends and the blank line
    // after it. Lines past keepAtMost bytes are read through and dropped (see readDotTerminated).
    // The reply may be at most twice the size the server lists for the message (LIST,
    // asked first unless known) plus 1 MiB, and never more than MaxMessageSize: some
    // servers list estimated sizes. A larger one is a MailError, so that a reply that
    // never ends cannot hold the call.
    // A size reply that is unreadable or names another message is a MailError too.
    QByteArray top(qint64 n, qsizetype keepAtMost = MaxMessageSize);
    // Message n whole (RETR n), with CRLF line ends; keepAtMost as for top.
    QByteArray retrieve(qint64 n, qsizetype keepAtMost = MaxMessageSize);
    // The same, read into message (replacing what it held). A header or message past the
    // message object's bounds is read to its end but not kept: MailMessageError
    // (MailHeaderTooLargeError for the header), and the session stays in step.
    void top(qint64 n, MailMessage& message);
    void retrieve(qint64 n, MailMessage& message);
    // Marks message n for deletion (DELE n); it goes when the session ends with QUIT.
    void dele(qint64 n);

private:
    // Sends command and reads a one-line reply; returns its text after "+OK".
    QByteArray command(const QByteArray& command, const QString& failure);
    QByteArray readStatus(const QString& failure);
    CommandChannel& channel();
    void upgradeWhenOffered();
    QByteArray messageCommand(const char* verb, qint64 n, const char* suffix = "");
    // Message number and size of a LIST entry; closes and throws when unreadable.
    std::pair<qint64, qint64> listEntry(const QByteArray& entry);
    // How much content of message n is believed; what names it in the error.
    ReplyLimit contentLimit(qint64 n, const QString& what);

    std::shared_ptr<StreamFactory> m_streams;
    std::unique_ptr<CommandChannel> m_channel;
    QString m_host;
    QHash<qint64, qint64> m_sizes; // listed message sizes of this session
};
