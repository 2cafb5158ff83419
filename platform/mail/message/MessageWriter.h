#pragma once

#include <QByteArray>
#include <QString>

#include "platform/mail/message/MessageContent.h"

namespace MessageWriter {

// Builds the message to send (see MailMessage::toBytes). Throws MailMessageError.
QByteArray write(const MessageContent& content);
// The same, written to an open descriptor (a pipe, say), which is closed at the end, so
// that files attached by path go from their own files into it without being held in memory.
void writeToDescriptor(const MessageContent& content, int fd);
// The size in bytes of what write gives, found without holding the message (its files are
// read and encoded once for it).
qint64 size(const MessageContent& content);

}  // namespace MessageWriter
