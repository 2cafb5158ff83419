#pragma once

#include <QByteArray>

#include "platform/mail/message/MessageContent.h"

namespace MessageWriter {

// Builds the message to send (see MailMessage::toBytes). Throws MailMessageError.
QByteArray write(const MessageContent& content);

}  // namespace MessageWriter
