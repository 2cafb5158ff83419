#pragma once

#include <QByteArray>

#include "platform/mail/message/MessageContent.h"

namespace MessageReader {

// The deepest nesting of multiparts that is read; parts below it are passed over.
inline constexpr int kMaxDepth = 32;

// Reads a whole message, or with `headersOnly` only its header fields (sender, reply-to,
// recipients, copies, subject, date). Throws MailMessageError when nothing can be read.
MessageContent read(const QByteArray& raw, bool headersOnly);

}  // namespace MessageReader
