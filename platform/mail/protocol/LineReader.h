#pragma once

#include "platform/mail/protocol/MailError.h"

#include <QByteArray>

class ByteStream;

// A line longer than the limit it was read with.
class LineTooLongError : public MailError {
public:
    using MailError::MailError;
};

// Splits a stream into lines, however the bytes arrive. A line ends with LF
// (a CR before it is dropped). Throws LineTooLongError when a line grows past
// the limit, MailError when the server closes the connection before a line is complete.
class LineReader {
public:
    LineReader(ByteStream& stream, qsizetype maxLineLength);

    // The next line without its line end.
    QByteArray readLine() { return readLine(m_maxLineLength); }
    // The same with a limit of its own (message content may have longer lines than replies).
    QByteArray readLine(qsizetype maxLength);
    // True when bytes beyond the last returned line have been read already.
    bool hasBufferedData() const { return m_start < m_buffer.size(); }

private:
    ByteStream& m_stream;
    qsizetype m_maxLineLength;
    QByteArray m_buffer;
    qsizetype m_start = 0; // first byte of m_buffer not yet returned
};
