#include "platform/mail/protocol/Pop3Client.h"

#include "platform/mail/message/MailMessage.h"
#include "platform/mail/protocol/CommandChannel.h"
#include "platform/mail/protocol/DotStuffing.h"
#include "platform/mail/protocol/MailError.h"

#include <QList>

Pop3Client::Pop3Client(std::shared_ptr<StreamFactory> streams)
    : m_streams(std::move(streams))
{
}

Pop3Client::~Pop3Client() = default;

void Pop3Client::connect(const Pop3Settings& settings)
{
    m_channel.reset();
    const QByteArray user = settings.user.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    requireSingleLine(user, QStringLiteral("The POP3 user name"));
    requireSingleLine(password, QStringLiteral("The POP3 password"));

    m_host = settings.host;
    m_sizes.clear();
    m_channel = std::make_unique<CommandChannel>(m_streams->open(settings));
    try {
        readStatus(QStringLiteral("The POP3 server %1 refused the connection").arg(m_host));
        if (!m_channel->isEncrypted())
            upgradeWhenOffered();
        const QString refused = QStringLiteral("The POP3 server %1 refused the login").arg(m_host);
        command("USER " + user, refused);
        command("PASS " + password, refused);
    } catch (const MailError&) {
        m_channel.reset();
        throw;
    }
}

void Pop3Client::upgradeWhenOffered()
{
    m_channel->sendLine("CAPA");
    try {
        readStatus(QString());
    } catch (const MailServerError&) {
        return; // a server without CAPA offers no STLS either
    }
    const ReplyLimit limit { CommandChannel::MaxReplySize,
                             QStringLiteral("The POP3 server %1 sent a capability list larger than %2 KiB")
                                 .arg(m_host)
                                 .arg(CommandChannel::MaxReplySize / 1024) };
    bool offered = false;
    readDotTerminatedLines(*m_channel, limit, [&](const QByteArray& line) {
        offered = offered || line.trimmed().toUpper() == "STLS";
    });
    if (!offered)
        return;
    // Once offered, the upgrade must succeed: no falling back to plain text.
    command("STLS", QStringLiteral("The POP3 server %1 offered STLS but refused it").arg(m_host));
    m_channel->startTls();
}

bool Pop3Client::connected() const
{
    return m_channel && m_channel->isOpen();
}

void Pop3Client::disconnect()
{
    if (!m_channel)
        return;
    try {
        if (m_channel->isOpen())
            command("QUIT", QStringLiteral("The POP3 server %1 could not end the session").arg(m_host));
    } catch (const MailError&) {
        m_channel.reset();
        throw;
    }
    m_channel.reset();
}

CommandChannel& Pop3Client::channel()
{
    if (!m_channel)
        throw MailError(QStringLiteral("Not connected to a POP3 server"));
    return *m_channel;
}

QByteArray Pop3Client::readStatus(const QString& failure)
{
    const QByteArray line = m_channel->readReplyLine(QStringLiteral("The POP3 server %1").arg(m_host));
    if (line.startsWith("+OK"))
        return line.mid(3).trimmed();
    if (line.startsWith("-ERR"))
        throw MailServerError(failure, line.mid(4).trimmed());
    m_channel->close();
    throw MailError(QStringLiteral("The POP3 server %1 sent an unexpected reply: %2").arg(m_host, QString::fromUtf8(line.left(200))));
}

QByteArray Pop3Client::command(const QByteArray& command, const QString& failure)
{
    channel().sendLine(command);
    return readStatus(failure);
}

QByteArray Pop3Client::messageCommand(const char* verb, qint64 n, const char* suffix)
{
    if (n < 1)
        throw MailError(QStringLiteral("There is no message number %1: messages are numbered from 1").arg(n));
    return verb + (' ' + QByteArray::number(n)) + suffix;
}

void Pop3Client::noop()
{
    command("NOOP", QStringLiteral("The POP3 server %1 refused NOOP").arg(m_host));
}

Pop3Status Pop3Client::stat()
{
    const QString failure = QStringLiteral("The POP3 server %1 could not count the messages").arg(m_host);
    const QList<QByteArray> fields = command("STAT", failure).split(' ');
    bool countOk = false;
    bool sizeOk = false;
    Pop3Status status;
    if (fields.size() >= 2) {
        status.count = fields.at(0).toLongLong(&countOk);
        status.size = fields.at(1).toLongLong(&sizeOk);
    }
    if (!countOk || !sizeOk || status.count < 0 || status.size < 0)
        throw MailError(QStringLiteral("The POP3 server %1 sent an unreadable STAT reply: %2")
                            .arg(m_host, QString::fromUtf8(fields.join(' ').left(200))));
    return status;
}

std::pair<qint64, qint64> Pop3Client::listEntry(const QByteArray& entry)
{
    const QList<QByteArray> fields = entry.simplified().split(' ');
    bool numberOk = false;
    bool sizeOk = false;
    const qint64 number = fields.value(0).toLongLong(&numberOk);
    const qint64 size = fields.value(1).toLongLong(&sizeOk);
    if (!numberOk || !sizeOk || number < 1 || size < 0) {
        m_channel->close();
        throw MailError(QStringLiteral("The POP3 server %1 sent an unreadable LIST reply: %2")
                            .arg(m_host, QString::fromUtf8(entry.left(200))));
    }
    return { number, size };
}

qint64 Pop3Client::list(qsizetype keepAtMost)
{
    command("LIST", QStringLiteral("The POP3 server %1 could not list the messages").arg(m_host));
    m_sizes.clear();
    const ReplyLimit limit { MaxListSize, QStringLiteral("The POP3 server %1 sent a message list larger than %2 MiB")
                                              .arg(m_host)
                                              .arg(MaxListSize / (1024 * 1024)) };
    qint64 listed = 0;
    readDotTerminatedLines(*m_channel, limit, [&](const QByteArray& line) {
        const auto [number, size] = listEntry(line);
        if (listed++ < keepAtMost)
            m_sizes.insert(number, size);
    });
    return listed;
}

ReplyLimit Pop3Client::contentLimit(qint64 n, const QString& what)
{
    qint64 listed = m_sizes.value(n, -1);
    if (listed < 0) {
        const auto [number, size] = listEntry(command(
            messageCommand("LIST", n), QStringLiteral("The POP3 server %1 could not give the size of message %2").arg(m_host).arg(n)));
        if (number != n) {
            m_channel->close();
            throw MailError(QStringLiteral("The POP3 server %1 sent the size of message %2 when asked for message %3")
                                .arg(m_host)
                                .arg(number)
                                .arg(n));
        }
        listed = size;
        m_sizes.insert(n, listed);
    }
    // Servers count sizes differently (line ends, added header fields), and some only estimate them.
    const qint64 declared = std::min<qint64>(listed, MaxMessageSize);
    const qsizetype bytes = qsizetype(std::min<qint64>(2 * declared + 1024 * 1024, MaxMessageSize));
    return { bytes, QStringLiteral("%1 on the POP3 server %2 is larger than %3 bytes, the most its listed size of %4 bytes allows")
                        .arg(what, m_host)
                        .arg(bytes)
                        .arg(listed) };
}

QByteArray Pop3Client::top(qint64 n, qsizetype keepAtMost)
{
    const ReplyLimit limit = contentLimit(n, QStringLiteral("The header of message %1").arg(n));
    command(messageCommand("TOP", n, " 0"),
            QStringLiteral("The POP3 server %1 could not send the header of message %2").arg(m_host).arg(n));
    return readDotTerminated(*m_channel, limit, keepAtMost);
}

QByteArray Pop3Client::retrieve(qint64 n, qsizetype keepAtMost)
{
    const ReplyLimit limit = contentLimit(n, QStringLiteral("Message %1").arg(n));
    command(messageCommand("RETR", n), QStringLiteral("The POP3 server %1 could not send message %2").arg(m_host).arg(n));
    return readDotTerminated(*m_channel, limit, keepAtMost);
}

// One byte past the message object's bound is enough for it to see the bound passed.
void Pop3Client::top(qint64 n, MailMessage& message)
{
    message.parseHeaders(top(n, MailMessage::kMaxHeaderBytes + 1));
}

void Pop3Client::retrieve(qint64 n, MailMessage& message)
{
    message.parse(retrieve(n, MailMessage::kMaxMessageBytes + 1));
}

void Pop3Client::dele(qint64 n)
{
    command(messageCommand("DELE", n),
            QStringLiteral("The POP3 server %1 could not mark message %2 for deletion").arg(m_host).arg(n));
}
