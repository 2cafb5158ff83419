#include "tests/fakes/mail/ScriptedStream.h"

#include "platform/mail/protocol/MailError.h"

#include <algorithm>
#include <cstring>

ScriptedStream::ScriptedStream(QByteArrayList chunks)
    : m_chunks(std::move(chunks))
{
}

QByteArrayList ScriptedStream::byteAtATime(const QByteArray& data)
{
    QByteArrayList chunks;
    for (const char byte : data)
        chunks.append(QByteArray(1, byte));
    return chunks;
}

void ScriptedStream::write(const QByteArray& data)
{
    if (!m_open)
        throw MailError(QStringLiteral("scripted stream closed"));
    m_written->append(data);
}

qsizetype ScriptedStream::read(char* buffer, qsizetype maxSize)
{
    if (!m_open)
        throw MailError(QStringLiteral("scripted stream closed"));
    if (m_chunks.isEmpty())
        return 0;
    const QByteArray& chunk = m_chunks.first();
    const qsizetype size = std::min(maxSize, chunk.size() - m_offset);
    std::memcpy(buffer, chunk.constData() + m_offset, size_t(size));
    m_offset += size;
    if (m_offset == chunk.size()) {
        m_chunks.removeFirst();
        m_offset = 0;
    }
    return size;
}

void ScriptedStream::startTls()
{
    m_encrypted = true;
}
