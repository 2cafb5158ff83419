#include "platform/mail/protocol/LineReader.h"

#include "platform/mail/protocol/ByteStream.h"
#include "platform/mail/protocol/MailError.h"

LineReader::LineReader(ByteStream& stream, qsizetype maxLineLength)
    : m_stream(stream)
    , m_maxLineLength(maxLineLength)
{
}

QByteArray LineReader::readLine(qsizetype maxLength)
{
    qsizetype searchFrom = m_start;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', searchFrom);
        if (end >= 0) {
            qsizetype length = end - m_start;
            if (length > 0 && m_buffer.at(end - 1) == '\r')
                --length;
            if (length > maxLength)
                break;
            QByteArray line = m_buffer.mid(m_start, length);
            m_start = end + 1;
            return line;
        }
        // One byte of slack for the CR of a line of exactly the maximum length.
        if (m_buffer.size() - m_start > maxLength + 1)
            break;

        m_buffer.remove(0, m_start);
        m_start = 0;
        searchFrom = m_buffer.size();
        char chunk[16384];
        const qsizetype received = m_stream.read(chunk, sizeof chunk);
        if (received == 0)
            throw MailError(QStringLiteral("The mail server closed the connection unexpectedly"));
        m_buffer.append(chunk, received);
    }
    throw LineTooLongError(QStringLiteral("The mail server sent a line longer than %1 bytes").arg(maxLength));
}
