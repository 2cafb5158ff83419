#include "platform/mail/message/MailMessage.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <numeric>

#include "platform/mail/message/MailMessageError.h"
#include "platform/mail/message/MailText.h"
#include "platform/mail/message/MessageReader.h"
#include "platform/mail/message/MessageWriter.h"

using namespace Qt::StringLiterals;

void MailMessage::clear() { m_content = {}; }

namespace {

// Throws when the header block (up to the first empty line, or the first line that is
// neither a field nor a continuation) passes the bounds.
void checkHeaderSize(const QByteArray& raw) {
    qsizetype fields = 0;
    qsizetype start = 0;
    for (; start < raw.size() && start <= MailMessage::kMaxHeaderBytes &&
           fields <= MailMessage::kMaxHeaderFields;) {
        qsizetype end = raw.indexOf('\n', start);
        if (end < 0) end = raw.size();
        const QByteArrayView line = QByteArrayView(raw).sliced(start, end - start);
        if (line.isEmpty() || line == "\r") return;
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        if (!continuation && !line.contains(':')) return;
        if (!continuation) ++fields;
        start = end + 1;
    }
    if (start > MailMessage::kMaxHeaderBytes || fields > MailMessage::kMaxHeaderFields) {
        throw MailHeaderTooLargeError(
            u"The message's header is larger than %1 KiB or %2 lines and is not read."_s
                .arg(MailMessage::kMaxHeaderBytes >> 10)
                .arg(MailMessage::kMaxHeaderFields));
    }
}

}  // namespace

void MailMessage::read(const QByteArray& raw, bool headersOnly) {
    if (raw.size() > kMaxMessageBytes) {
        throw MailMessageError(
            u"The message is larger than %1 MiB and is not read."_s.arg(kMaxMessageBytes >> 20));
    }
    checkHeaderSize(raw);
    m_content = MessageReader::read(raw, headersOnly);
}

void MailMessage::parseHeaders(const QByteArray& topReply) { read(topReply, true); }

void MailMessage::parse(const QByteArray& retrReply) { read(retrReply, false); }

QString MailMessage::senderText() const {
    return m_content.sender ? m_content.sender->text() : QString();
}

QString MailMessage::senderAddress() const {
    return m_content.sender ? m_content.sender->envelopeForm() : QString();
}

QString MailMessage::replyToText() const { return MailAddresses::join(m_content.replyTo); }

QString MailMessage::recipientsText() const { return MailAddresses::join(m_content.recipients); }

QString MailMessage::copiesText() const { return MailAddresses::join(m_content.copies); }

QStringList MailMessage::recipientAddresses() const {
    return MailAddresses::envelopeForms(m_content.recipients);
}

QStringList MailMessage::copyAddresses() const {
    return MailAddresses::envelopeForms(m_content.copies);
}

QStringList MailMessage::envelopeRecipients() const {
    QStringList all;
    for (const QString& address : recipientAddresses() + copyAddresses()) {
        if (!all.contains(address, Qt::CaseInsensitive)) all << address;
    }
    return all;
}

QString MailMessage::subject() const { return m_content.subject; }

QDateTime MailMessage::date() const { return m_content.date; }

QStringList MailMessage::bodyLines() const { return m_content.bodyLines; }

const QList<MailPart>& MailMessage::parts() const { return m_content.parts; }

QString MailMessage::saveAttachment(qsizetype index, const QString& folder,
                                    Overwrite overwrite) const {
    if (index < 0 || index >= m_content.parts.size() || !m_content.parts[index].isAttachment()) {
        throw MailMessageError(u"Part %1 of the message is not a file."_s.arg(index + 1));
    }
    const MailPart& part = m_content.parts[index];
    SafeFolder::checkFileName(part.fileName);
    return SafeFolder::writeFile(folder, part.fileName, part.content, overwrite);
}

void MailMessage::setBodyLines(const QStringList& lines) { m_content.bodyLines = lines; }

void MailMessage::setSender(const QString& text) {
    const QList<MailAddress> addresses = MailAddresses::parse(text);
    if (addresses.size() > 1) {
        throw MailMessageError(u"Give one sender address, not %1."_s.arg(addresses.size()));
    }
    m_content.sender = addresses.isEmpty() ? std::nullopt : std::optional(addresses.first());
}

void MailMessage::setReplyTo(const QString& text) {
    m_content.replyTo = MailAddresses::parse(text);
}

void MailMessage::setRecipients(const QString& text) {
    m_content.recipients = MailAddresses::parse(text);
}

void MailMessage::setCopies(const QString& text) { m_content.copies = MailAddresses::parse(text); }

void MailMessage::setSubject(const QString& subject) {
    if (MailText::breaksHeaderLine(subject)) {
        throw MailMessageError(u"The subject holds a line break, which is not allowed."_s);
    }
    m_content.subject = subject;
}

void MailMessage::clearBody() {
    m_content.bodyLines.clear();
    m_content.parts.clear();
}

void MailMessage::dropTexts() {
    m_content.bodyLines.clear();
    m_content.parts.removeIf([](const MailPart& part) { return part.isText(); });
}

void MailMessage::addAttachment(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        throw MailMessageError(u"Cannot attach \"%1\": it is not a file."_s.arg(path));
    const qsizetype carried = std::accumulate(
        m_content.parts.cbegin(), m_content.parts.cend(), qsizetype(0),
        [](qsizetype sum, const MailPart& part) {
            return sum + (part.sourcePath.isEmpty() ? part.content.size()
                                                    : QFileInfo(part.sourcePath).size());
        });
    if (info.size() > kMaxAttachmentBytes - carried) {
        throw MailMessageError(
            u"Cannot attach \"%1\": the message's files would exceed %2 MiB."_s.arg(path).arg(
                kMaxAttachmentBytes >> 20));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw MailMessageError(u"Cannot attach \"%1\": %2."_s.arg(path, file.errorString()));
    }
    MailPart part;
    part.kind = MailPart::Kind::Attachment;
    part.fileName = info.fileName();
    part.contentType = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).name();
    part.sourcePath = info.absoluteFilePath();
    m_content.parts << part;
}

QByteArray MailMessage::toBytes() const { return MessageWriter::write(m_content); }

void MailMessage::writeToDescriptor(int fd) const { MessageWriter::writeToDescriptor(m_content, fd); }

qint64 MailMessage::encodedSize() const { return MessageWriter::size(m_content); }
