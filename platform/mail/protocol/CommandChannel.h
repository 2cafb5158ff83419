#pragma once

#include "platform/mail/protocol/ByteStream.h"
#include "platform/mail/protocol/LineReader.h"

#include <QByteArray>
#include <QString>

#include <memory>

// A line-based command connection shared by the POP3 and SMTP clients.
// Any I/O failure closes it, so a connection never goes on out of step.
class CommandChannel {
public:
    // The longest reply line accepted from a server; message content has its own bound.
    static constexpr qsizetype MaxLineLength = 64 * 1024;
    // The most a whole reply other than message content or a message list may hold
    // (a capability list, an EHLO reply); real ones are a few hundred bytes.
    static constexpr qsizetype MaxReplySize = 64 * 1024;

    explicit CommandChannel(std::unique_ptr<ByteStream> stream);
    ~CommandChannel();

    // Each send starts a new exchange: the stream's overall deadline restarts (see StreamOptions).
    // Sends line followed by CRLF; throws before sending when line holds CR, LF or NUL.
    void sendLine(const QByteArray& line);
    // Sends bytes exactly as given.
    void sendRaw(const QByteArray& data);
    // The same within the exchange that the last send started (the next piece of DATA).
    void sendMore(const QByteArray& data);
    QByteArray readLine();
    // A line of a reply; one longer than MaxLineLength is a MailError naming server
    // ("The POP3 server mail.example").
    QByteArray readReplyLine(const QString& server);
    // A line of message content, which may be as long as maxLength.
    QByteArray readContentLine(qsizetype maxLength);
    // Upgrades to TLS; refuses when the server sent anything after its go-ahead,
    // since such bytes were not protected and could be an injected reply.
    void startTls();

    bool isEncrypted() const;
    bool isOpen() const;
    QByteArray localAddressLiteral() const;
    void close();

private:
    template <typename Operation>
    auto closingOnFailure(Operation operation);

    std::unique_ptr<ByteStream> m_stream;
    LineReader m_reader;
    bool m_open = true;
};

// Throws MailError naming what when value holds CR, LF or NUL, which would
// split or end a protocol command.
void requireSingleLine(const QByteArray& value, const QString& what);
