#include "platform/mail/protocol/SmtpClient.h"

#include "platform/mail/message/MailMessage.h"
#include "platform/mail/protocol/CommandChannel.h"
#include "platform/mail/protocol/DotStuffing.h"
#include "platform/mail/protocol/MailError.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// The most lines one reply may have (EHLO lists a few dozen at most).
constexpr qsizetype MaxReplyLines = 200;

// A bare address as it goes between angle brackets; throws when it could
// break out of the command.
QByteArray checkedAddress(const QString& address, const QString& what)
{
    const QByteArray bytes = address.trimmed().toUtf8();
    const bool unsafe = std::any_of(bytes.begin(), bytes.end(), [](char c) {
        return (c >= 0 && c < 0x20) || c == 0x7f || c == '<' || c == '>';
    });
    if (bytes.isEmpty() || unsafe)
        throw MailError(QStringLiteral("%1 \"%2\" is not a valid mail address: it is empty or holds a line break, "
                                       "control character or angle bracket")
                            .arg(what, address.simplified()));
    return bytes;
}

} // namespace

QByteArray SmtpClient::Reply::text() const
{
    return QByteArray::number(code) + ' ' + lines.join(' ');
}

SmtpClient::SmtpClient(std::shared_ptr<StreamFactory> streams)
    : m_streams(std::move(streams))
{
}

SmtpClient::~SmtpClient() = default;

void SmtpClient::connect(const SmtpSettings& settings)
{
    m_channel.reset();
    const QByteArray user = settings.user.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    if (settings.login == SmtpLogin::Simple) {
        requireSingleLine(user, QStringLiteral("The SMTP user name"));
        requireSingleLine(password, QStringLiteral("The SMTP password"));
    }

    m_host = settings.host;
    m_channel = std::make_unique<CommandChannel>(m_streams->open(settings));
    try {
        require(readReply(), 220, QStringLiteral("The SMTP server %1 refused the connection").arg(m_host));
        introduce();
        if (!m_channel->isEncrypted())
            upgradeWhenOffered();
        if (settings.login == SmtpLogin::Simple)
            logIn(user, password);
    } catch (const MailError&) {
        m_channel.reset();
        throw;
    }
}

bool SmtpClient::connected() const
{
    return m_channel && m_channel->isOpen();
}

void SmtpClient::disconnect()
{
    if (!m_channel)
        return;
    try {
        if (m_channel->isOpen())
            command("QUIT");
    } catch (const MailError&) {
        // Nothing depends on the server's goodbye.
    }
    m_channel.reset();
}

CommandChannel& SmtpClient::channel()
{
    if (!m_channel)
        throw MailError(QStringLiteral("Not connected to an SMTP server"));
    return *m_channel;
}

SmtpClient::Reply SmtpClient::readReply()
{
    Reply reply;
    qsizetype size = 0;
    for (;;) {
        const QByteArray line = channel().readReplyLine(QStringLiteral("The SMTP server %1").arg(m_host));
        const bool numeric = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) {
            return c >= '0' && c <= '9';
        });
        const int code = numeric ? line.left(3).toInt() : 0;
        const bool wellFormed = numeric && code >= 200 && code <= 599
            && (line.size() == 3 || line.at(3) == ' ' || line.at(3) == '-');
        if (wellFormed && reply.lines.size() >= MaxReplyLines) {
            m_channel->close();
            throw MailError(QStringLiteral("The SMTP server %1 sent a reply of more than %2 lines").arg(m_host).arg(MaxReplyLines));
        }
        size += line.size() + 2;
        if (size > CommandChannel::MaxReplySize) {
            m_channel->close();
            throw MailError(QStringLiteral("The SMTP server %1 sent a reply larger than %2 KiB")
                                .arg(m_host)
                                .arg(CommandChannel::MaxReplySize / 1024));
        }
        if (!wellFormed) {
            m_channel->close();
            throw MailError(QStringLiteral("The SMTP server %1 sent an unexpected reply: %2")
                                .arg(m_host, QString::fromUtf8(line.left(200))));
        }
        reply.code = code;
        reply.lines.append(line.mid(4));
        if (line.size() == 3 || line.at(3) == ' ')
            return reply;
    }
}

SmtpClient::Reply SmtpClient::command(const QByteArray& line)
{
    channel().sendLine(line);
    return readReply();
}

void SmtpClient::require(const Reply& reply, int code, const QString& failure)
{
    if (reply.code != code)
        throw MailServerError(failure, reply.text());
}

QByteArray SmtpClient::extension(const QByteArray& keyword) const
{
    for (const QByteArray& line : m_extensions) {
        // Old servers wrote "AUTH=LOGIN" for "AUTH LOGIN".
        if (line == keyword)
            return QByteArray("");
        if (line.startsWith(keyword) && (line.at(keyword.size()) == ' ' || line.at(keyword.size()) == '='))
            return line.mid(keyword.size() + 1);
    }
    return {};
}

void SmtpClient::introduce()
{
    const QByteArray name = m_channel->localAddressLiteral();
    m_extensions.clear();
    Reply reply = command("EHLO " + name);
    if (reply.code == 250) {
        for (qsizetype i = 1; i < reply.lines.size(); ++i)
            m_extensions.append(reply.lines.at(i).trimmed().toUpper());
        return;
    }
    if (reply.code >= 500)
        reply = command("HELO " + name);
    require(reply, 250, QStringLiteral("The SMTP server %1 refused the greeting").arg(m_host));
}

void SmtpClient::upgradeWhenOffered()
{
    if (extension("STARTTLS").isNull())
        return;
    // Once offered, the upgrade must succeed: no falling back to plain text.
    require(command("STARTTLS"), 220, QStringLiteral("The SMTP server %1 offered STARTTLS but refused it").arg(m_host));
    m_channel->startTls();
    introduce();
}

void SmtpClient::logIn(const QByteArray& user, const QByteArray& password)
{
    const QString refused = QStringLiteral("The SMTP server %1 refused the login").arg(m_host);
    const QList<QByteArray> methods = extension("AUTH").split(' ');
    if (methods.contains("PLAIN")) {
        require(command("AUTH PLAIN " + (QByteArray(1, '\0') + user + '\0' + password).toBase64()), 235, refused);
    } else if (methods.contains("LOGIN")) {
        require(command("AUTH LOGIN"), 334, refused);
        require(command(user.toBase64()), 334, refused);
        require(command(password.toBase64()), 235, refused);
    } else {
        throw MailError(QStringLiteral("The SMTP server %1 offers no login by user name and password (PLAIN or LOGIN)")
                            .arg(m_host));
    }
}

void SmtpClient::resetTransaction()
{
    try {
        command("RSET");
    } catch (const MailError&) {
        // The refusal being reported matters more; a broken connection is closed already.
    }
}

void SmtpClient::send(const QString& sender, const QStringList& recipients, const QByteArray& message)
{
    QByteArray bytes = message;
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    send(sender, recipients, device);
}

void SmtpClient::send(const QString& sender, const QStringList& recipients, QIODevice& message,
                      const std::function<void()>& complete)
{
    const QByteArray from = checkedAddress(sender, QStringLiteral("The sender address"));
    if (recipients.isEmpty())
        throw MailError(QStringLiteral("The message has no recipient"));
    QList<QByteArray> to;
    for (const QString& recipient : recipients)
        to.append(checkedAddress(recipient, QStringLiteral("The recipient address")));

    Reply reply = command("MAIL FROM:<" + from + '>');
    if (reply.code != 250) {
        resetTransaction();
        throw MailServerError(QStringLiteral("The SMTP server %1 refused the sender %2").arg(m_host, sender), reply.text());
    }
    for (qsizetype i = 0; i < to.size(); ++i) {
        reply = command("RCPT TO:<" + to.at(i) + '>');
        if (reply.code != 250 && reply.code != 251) {
            resetTransaction();
            throw MailServerError(
                QStringLiteral("The SMTP server %1 refused the recipient %2").arg(m_host, recipients.at(i).trimmed()),
                reply.text());
        }
    }
    reply = command("DATA");
    if (reply.code != 354) {
        resetTransaction();
        throw MailServerError(QStringLiteral("The SMTP server %1 refused to take the message").arg(m_host), reply.text());
    }
    DotStuffer stuffer;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    bool first = true;
    for (;;) {
        const qint64 got = message.read(buffer.data(), buffer.size());
        if (got < 0) {
            m_channel->close(); // the server must not take a message cut short
            throw MailError(QStringLiteral("Could not read the message to send: %1").arg(message.errorString()));
        }
        if (got == 0 && complete) {
            try {
                complete();
            } catch (const std::exception&) {
                m_channel->close(); // without the final ".": the server drops what it got
                throw;
            }
        }
        const QByteArray stuffed = got == 0 ? stuffer.finish() : stuffer.feed(QByteArrayView(buffer.constData(), got));
        if (first)
            m_channel->sendRaw(stuffed);
        else
            m_channel->sendMore(stuffed);
        first = false;
        if (got == 0)
            break;
    }
    require(readReply(), 250, QStringLiteral("The SMTP server %1 did not accept the message").arg(m_host));
}

void SmtpClient::send(const MailMessage& message)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw MailError(QStringLiteral("Could not prepare the message to send: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    QFile built;
    built.open(pipeEnds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    std::exception_ptr failure;
    // Built on a thread of its own while this one sends what is built so far.
    std::thread builder([&message, &failure, fd = pipeEnds[1]] {
        // A send that stops early closes the reading end: the write then fails instead of
        // raising SIGPIPE.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        try {
            message.writeToDescriptor(fd);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    const auto finishBuilding = [&] {
        if (builder.joinable())
            builder.join();
        if (failure)
            std::rethrow_exception(failure);
    };
    try {
        send(message.senderAddress(), message.envelopeRecipients(), built, finishBuilding);
    } catch (...) {
        built.close();
        if (builder.joinable())
            builder.join();
        throw;
    }
}
