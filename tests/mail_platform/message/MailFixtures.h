#pragma once

#include <QDir>
#include <QFile>
#include <QtTest>

#include "platform/mail/message/MailMessage.h"

// The sample messages under tests/fixtures/mail, stored with LF line ends.
namespace MailFixtures {

inline QString folder() {
    return qEnvironmentVariable("VESTREL_SOURCE_DIR") + QStringLiteral("/tests/fixtures/mail");
}

inline QStringList names() {
    return QDir(folder()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
}

// The fixture as a POP3 server delivers it: CRLF line ends.
inline QByteArray load(const QString& name) {
    QFile file(folder() + u'/' + name);
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(file.fileName()));
    return file.readAll().replace("\n", "\r\n");
}

inline MailMessage parsed(const QString& name) {
    MailMessage message;
    message.parse(load(name));
    return message;
}

}  // namespace MailFixtures
