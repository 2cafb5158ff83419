#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/mail/message/MailPart.h"
#include "platform/mail/message/MessageContent.h"
#include "platform/zip/SafeFolder.h"

// An e-mail message: read from what a POP3 server sends, or filled for sending over SMTP.
// Every text is Unicode; header fields, texts and file names are decoded when read and
// encoded when built. Errors are MailMessageError unless stated otherwise.
class MailMessage {
public:
    // The largest message that is read, and the most file content one message carries.
    static constexpr qsizetype kMaxMessageBytes = qsizetype(64) << 20;
    static constexpr qsizetype kMaxAttachmentBytes = qsizetype(256) << 20;
    // The largest message that is sent: what a receiving copy reads, less room for the header
    // fields that servers add on the way.
    static constexpr qsizetype kMaxSentBytes = kMaxMessageBytes - (qsizetype(1) << 20);
    // The largest header that is read: beyond either bound the parser would need many times
    // the header's size in memory, so such a message is refused (MailHeaderTooLargeError).
    static constexpr qsizetype kMaxHeaderBytes = qsizetype(1) << 20;
    static constexpr qsizetype kMaxHeaderFields = 10000;

    // Empties every field, the body and the parts.
    void clear();

    // Reads the header of a message, as the data of a reply to "TOP n 0" gives it: the
    // bytes after the status line, dot-stuffing undone, the final "." line removed. Only
    // the header fields are filled; the body and the parts are left empty.
    void parseHeaders(const QByteArray& topReply);

    // Reads a whole message (the data of a reply to "RETR n", prepared as above).
    // Either call replaces everything the object held; on an error it holds what it held.
    void parse(const QByteArray& retrReply);

    // The sender as "Name <address>" (or the bare address), and the address alone.
    QString senderText() const;
    QString senderAddress() const;
    QString replyToText() const;

    // The recipients (To) and the copy recipients (Cc) as one text, separated by ", ".
    QString recipientsText() const;
    QString copiesText() const;

    // The addresses alone, domains in ASCII, for the SMTP envelope.
    QStringList recipientAddresses() const;
    QStringList copyAddresses() const;
    // Every To and Cc address once, in that order (the RCPT TO list).
    QStringList envelopeRecipients() const;

    QString subject() const;
    // Invalid when the message gives no readable date.
    QDateTime date() const;

    // The main text: the first plain text of the message; for a message with HTML only, a
    // plain text made from the HTML. A uuencoded file in it is taken out (it is a part).
    QStringList bodyLines() const;

    // The texts and files of the message in order. A message that is a single text has no
    // parts (the text is the body). A text part keeps its own form, HTML included. A file
    // part is one per MIME file and one per uuencoded file in a plain text; a file with no
    // name is named "attachment<n>.<extension by type>". A received name is made fit to be
    // written (SafeFolder::fittedFileName): control characters become "_", and a name too
    // long is shortened, keeping its extension.
    const QList<MailPart>& parts() const;

    // Writes the file of part `index` into the existing `folder` under its file name and
    // returns the path. The name must be a bare file name: one that holds a folder separator
    // ("/" or "\\"), is "." or "..", or holds a character that reverses the text direction is
    // refused (UnsafeNameError), with the reason. An existing file of that name is an error
    // (FileWriteError) unless `overwrite` is Replace; a symbolic link in its place is always
    // refused. The file appears whole or not at all.
    QString saveAttachment(qsizetype index, const QString& folder,
                           Overwrite overwrite = Overwrite::Refuse) const;

    // Setters for a message to send. Address texts hold addresses separated by "," or ";"
    // (see MailAddresses::parse); a text with a CR or LF is refused, as is such a subject,
    // before anything changes.
    void setBodyLines(const QStringList& lines);
    void setSender(const QString& text);  // one address, or empty
    void setReplyTo(const QString& text);
    void setRecipients(const QString& text);
    void setCopies(const QString& text);
    void setSubject(const QString& subject);

    // Drops the body lines and every part; the header fields stay.
    void clearBody();
    // Drops the body lines and every text part; the files and the header fields stay.
    void dropTexts();

    // Adds the file at `path` as a file part named by its own file name, with a content
    // type by its extension. The file is checked now and read when the message is built
    // (never held in memory whole); an unreadable file, or one that would take the
    // message's files past kMaxAttachmentBytes, is an error.
    void addAttachment(const QString& path);

    // The message to send, with CRLF line ends (no dot-stuffing): From, Reply-To, To, Cc,
    // Subject, a new Date and Message-ID. The body lines are a plain text in the smallest
    // charset that holds them (US-ASCII, an ISO-8859 one or UTF-8), quoted-printable where needed;
    // with parts the message is multipart/mixed: the body text (when it has lines), then the parts,
    // files in base64 with a name encoded per RFC 2231 where it is not ASCII. A non-ASCII
    // subject or display name is encoded per RFC 2047. Throws when there is no sender or a
    // header text holds a line break.
    QByteArray toBytes() const;
    // The same, written to an open descriptor (a pipe or a file), which is closed at the end.
    void writeToDescriptor(int fd) const;
    // The size of toBytes() in bytes, found without holding the message.
    qint64 encodedSize() const;

private:
    void read(const QByteArray& raw, bool headersOnly);

    MessageContent m_content;
};
