#pragma once

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <optional>

#include "platform/mail/message/MailAddress.h"
#include "platform/mail/message/MailPart.h"

// What a message holds, as read from the server or set for sending.
struct MessageContent {
    std::optional<MailAddress> sender;
    QList<MailAddress> replyTo;
    QList<MailAddress> recipients;
    QList<MailAddress> copies;
    QString subject;
    QDateTime date;         // invalid when the message gives none
    QStringList bodyLines;  // the main text
    QList<MailPart> parts;  // in the message's order
};
