#include "platform/mail/protocol/CommandChannel.h"

#include "platform/mail/protocol/MailError.h"

CommandChannel::CommandChannel(std::unique_ptr<ByteStream> stream)
    : m_stream(std::move(stream))
    , m_reader(*m_stream, MaxLineLength)
{
}

CommandChannel::~CommandChannel()
{
    close();
}

template <typename Operation>
auto CommandChannel::closingOnFailure(Operation operation)
{
    if (!m_open)
        throw MailError(QStringLiteral("Not connected to the mail server"));
    try {
        return operation();
    } catch (const MailError&) {
        close();
        throw;
    }
}

void requireSingleLine(const QByteArray& value, const QString& what)
{
    if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
        throw MailError(QStringLiteral("%1 contains a line break or NUL character, which is not allowed").arg(what));
}

void CommandChannel::sendLine(const QByteArray& line)
{
    requireSingleLine(line, QStringLiteral("A mail command"));
    sendRaw(line + "\r\n");
}

void CommandChannel::sendRaw(const QByteArray& data)
{
    closingOnFailure([&] {
        m_stream->beginExchange();
        m_stream->write(data);
    });
}

void CommandChannel::sendMore(const QByteArray& data)
{
    closingOnFailure([&] { m_stream->write(data); });
}

QByteArray CommandChannel::readLine()
{
    return closingOnFailure([&] { return m_reader.readLine(); });
}

QByteArray CommandChannel::readReplyLine(const QString& server)
{
    try {
        return readLine();
    } catch (const LineTooLongError&) {
        throw MailError(QStringLiteral("%1 sent a reply line longer than %2 KiB").arg(server).arg(MaxLineLength / 1024));
    }
}

QByteArray CommandChannel::readContentLine(qsizetype maxLength)
{
    return closingOnFailure([&] { return m_reader.readLine(maxLength); });
}

void CommandChannel::startTls()
{
    closingOnFailure([&] {
        if (m_reader.hasBufferedData())
            throw MailError(QStringLiteral("The mail server sent unexpected data before the TLS upgrade"));
        m_stream->startTls();
    });
}

bool CommandChannel::isEncrypted() const
{
    return m_stream->isEncrypted();
}

bool CommandChannel::isOpen() const
{
    return m_open && m_stream->isOpen();
}

QByteArray CommandChannel::localAddressLiteral() const
{
    return m_stream->localAddressLiteral();
}

void CommandChannel::close()
{
    if (m_open) {
        m_open = false;
        m_stream->close();
    }
}
