#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

class CommandChannel;

// The largest multi-line reply (a whole message) accepted from a server.
inline constexpr qsizetype MaxMessageSize = 256 * 1024 * 1024;

// DATA content made piece by piece: every line end made CRLF, a dot doubled at
// the start of a line; a line end split between two pieces is still one.
class DotStuffer {
public:
    QByteArray feed(QByteArrayView data);
    // Ends the last line when it is open, then the "." line.
    QByteArray finish();

private:
    bool m_lineStart = true;
    bool m_afterCr = false; // an LF right after a CR belongs to it
};

// The most a multi-line reply may hold (its lines with CRLF, after undoing
// dot-stuffing), and the error's text for a reply that holds more.
struct ReplyLimit {
    qsizetype bytes = MaxMessageSize;
    QString tooLarge;
};

// Reads lines up to the "." line, undoing dot-stuffing, and hands each to take
// without its line end. Past limit: MailError with limit.tooLarge, the channel closed.
void readDotTerminatedLines(CommandChannel& channel, const ReplyLimit& limit,
                            const std::function<void(const QByteArray&)>& take);
// The same gathered, each line ending with CRLF. Lines that would take the result
// past keepAtMost are read and dropped, so that the connection stays in step
// while the caller holds no more than that.
QByteArray readDotTerminated(CommandChannel& channel, const ReplyLimit& limit, qsizetype keepAtMost = MaxMessageSize);
