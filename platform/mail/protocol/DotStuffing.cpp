#include "platform/mail/protocol/DotStuffing.h"

#include "platform/mail/protocol/CommandChannel.h"
#include "platform/mail/protocol/LineReader.h"
#include "platform/mail/protocol/MailError.h"

#include <algorithm>

QByteArray DotStuffer::feed(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 32 + 8);
    qsizetype i = 0;
    while (i < data.size()) {
        const char c = data[i];
        if (m_afterCr) {
            m_afterCr = false;
            if (c == '\n') {
                ++i;
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            m_lineStart = true;
            m_afterCr = c == '\r';
            ++i;
            continue;
        }
        if (m_lineStart && c == '.')
            out += '.';
        m_lineStart = false;
        qsizetype end = i;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n')
            ++end;
        out.append(data.data() + i, end - i);
        i = end;
    }
    return out;
}

QByteArray DotStuffer::finish()
{
    QByteArray out = m_lineStart ? QByteArray() : QByteArray("\r\n");
    m_lineStart = true;
    return out + ".\r\n";
}

void readDotTerminatedLines(CommandChannel& channel, const ReplyLimit& limit,
                            const std::function<void(const QByteArray&)>& take)
{
    const auto tooLarge = [&] {
        channel.close();
        return MailError(limit.tooLarge);
    };
    qsizetype total = 0;
    for (;;) {
        QByteArray line;
        try {
            // As long as what is left of the limit and a stuffed dot, or the final ".".
            line = channel.readContentLine(std::max<qsizetype>(limit.bytes - total - 1, 1));
        } catch (const LineTooLongError&) {
            throw tooLarge();
        }
        if (line == ".")
            return;
        if (line.startsWith('.'))
            line.remove(0, 1);
        total += line.size() + 2;
        if (total > limit.bytes)
            throw tooLarge();
        take(line);
    }
}

QByteArray readDotTerminated(CommandChannel& channel, const ReplyLimit& limit, qsizetype keepAtMost)
{
    QByteArray body;
    readDotTerminatedLines(channel, limit, [&](const QByteArray& line) {
        if (body.size() < keepAtMost) {
            body += line;
            body += "\r\n";
        }
    });
    return body;
}
