#include "platform/mail/protocol/DotStuffing.h"

#include "platform/mail/protocol/CommandChannel.h"
#include "platform/mail/protocol/MailError.h"

#include <algorithm>

QByteArray dotStuffed(const QByteArray& message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 32 + 5);
    bool lineStart = true;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message.at(i);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < message.size() && message.at(i + 1) == '\n')
                ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart)
        out += "\r\n";
    out += ".\r\n";
    return out;
}

QByteArray readDotTerminated(CommandChannel& channel, qsizetype keepAtMost)
{
    QByteArray body;
    qsizetype total = 0;
    for (;;) {
        // A line of the message may be as long as what is left of the size bound.
        QByteArray line = channel.readContentLine(std::max<qsizetype>(MaxMessageSize - total, 1));
        if (line == ".")
            return body;
        if (line.startsWith('.'))
            line.remove(0, 1);
        total += line.size() + 2;
        if (total > MaxMessageSize) {
            channel.close();
            throw MailError(QStringLiteral("The mail server sent a reply larger than %1 MiB")
                                .arg(MaxMessageSize / (1024 * 1024)));
        }
        if (body.size() < keepAtMost) {
            body += line;
            body += "\r\n";
        }
    }
}
