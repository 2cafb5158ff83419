#pragma once

#include <QByteArray>

class CommandChannel;

// The largest multi-line reply (a whole message) accepted from a server.
inline constexpr qsizetype MaxMessageSize = 256 * 1024 * 1024;

// The message as DATA content: every line end made CRLF, a dot doubled at the
// start of a line, closed by the "." line.
QByteArray dotStuffed(const QByteArray& message);

// Reads lines up to the "." line, undoing dot-stuffing; lines end with CRLF in
// the result. Throws MailError (and closes the channel) past MaxMessageSize.
// Lines that would take the result past keepAtMost are read and dropped, so
// that the connection stays in step while the caller holds no more than that.
QByteArray readDotTerminated(CommandChannel& channel, qsizetype keepAtMost = MaxMessageSize);
