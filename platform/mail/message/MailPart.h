#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One part of a message as a reader sees it: a text, or a file attached.
struct MailPart {
    enum class Kind { Text, Attachment };

    Kind kind = Kind::Text;
    QString contentType;  // lower case "type/subtype", e.g. "text/html", "application/pdf"
    QStringList lines;    // Text: the text, decoded, one entry per line
    QString fileName;     // Attachment: the sender's name made fit to write (may still be unsafe as a path)
    QByteArray content;   // Attachment: the file's bytes, transfer encoding undone
    QString sourcePath;   // Attachment to send: the file read when the message is built (content empty)

    bool isText() const { return kind == Kind::Text; }
    bool isAttachment() const { return kind == Kind::Attachment; }
};
