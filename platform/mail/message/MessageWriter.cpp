#include "platform/mail/message/MessageWriter.h"

#include "platform/mail/message/GMimeSupport.h"
#include "platform/mail/message/MailMessageError.h"
#include "platform/mail/message/MailText.h"

using namespace Qt::StringLiterals;
using GMimeSupport::Ptr;

namespace {

// Header texts may come from a message read earlier, where an encoded word can hide a CR or LF.
void checkSingleLine(const QString& text, const QString& what) {
    if (MailText::breaksHeaderLine(text)) {
        throw MailMessageError(u"The %1 holds a line break, which is not allowed."_s.arg(what));
    }
}

void addAddresses(InternetAddressList* list, const QList<MailAddress>& addresses) {
    for (const MailAddress& address : addresses) {
        checkSingleLine(address.name + address.address, u"address \"%1\""_s.arg(address.address));
        const QByteArray name = address.name.toUtf8();
        Ptr<InternetAddress> mailbox(
            internet_address_mailbox_new(address.name.isEmpty() ? nullptr : name.constData(),
                                         address.address.toUtf8().constData()));
        internet_address_list_add(list, mailbox.get());
    }
}

GMimeObject* newTextPart(const QString& contentType, const QStringList& lines) {
    const QString subtype = contentType.section(u'/', 1);
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(
        subtype.isEmpty() ? "plain" : subtype.toUtf8().constData());
    const QByteArray text = lines.isEmpty() ? QByteArray() : (lines.join(u'\n') + u'\n').toUtf8();
    g_mime_text_part_set_text(part, text.constData());
    g_mime_part_set_content_encoding(
        GMIME_PART(part),
        g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
    return GMIME_OBJECT(part);
}

GMimeObject* newFilePart(const MailPart& file) {
    checkSingleLine(file.fileName, u"file name \"%1\""_s.arg(file.fileName));
    QStringList type = file.contentType.split(u'/');
    if (type.size() != 2 || type[0].isEmpty() || type[1].isEmpty()) {
        type = QStringList{u"application"_s, u"octet-stream"_s};
    }
    GMimePart* part =
        g_mime_part_new_with_type(type[0].toUtf8().constData(), type[1].toUtf8().constData());
    g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(part, file.fileName.toUtf8().constData());
    Ptr<GMimeStream> stream(file.sourcePath.isEmpty()
                                ? g_mime_stream_mem_new_with_buffer(file.content.constData(),
                                                                    size_t(file.content.size()))
                                : GMimeSupport::openForReading(file.sourcePath));
    Ptr<GMimeDataWrapper> data(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, data.get());
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return GMIME_OBJECT(part);
}

// The body text first (when there is one or nothing else), then the parts in order.
GMimeObject* newBody(const MessageContent& content) {
    if (content.parts.isEmpty()) return newTextPart(u"text/plain"_s, content.bodyLines);
    Ptr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    const auto add = [&mixed](GMimeObject* part) {
        g_mime_multipart_add(mixed.get(), part);
        g_object_unref(part);
    };
    if (!content.bodyLines.isEmpty()) add(newTextPart(u"text/plain"_s, content.bodyLines));
    for (const MailPart& part : content.parts) {
        add(part.isText() ? newTextPart(part.contentType, part.lines) : newFilePart(part));
    }
    return GMIME_OBJECT(mixed.release());
}

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

}  // namespace

namespace MessageWriter {

namespace {

void writeTo(const MessageContent& content, GMimeStream* out) {
    if (!content.sender) throw MailMessageError(u"The message has no sender address."_s);
    checkSingleLine(content.subject, u"subject"_s);
    GMimeSupport::ensureInitialised();

    Ptr<GMimeMessage> message(g_mime_message_new(TRUE));
    addAddresses(g_mime_message_get_from(message.get()), {*content.sender});
    addAddresses(g_mime_message_get_reply_to(message.get()), content.replyTo);
    addAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO),
                 content.recipients);
    addAddresses(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC),
                 content.copies);
    if (!content.subject.isEmpty()) {
        g_mime_message_set_subject(message.get(), content.subject.toUtf8().constData(), "utf-8");
    }
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    // The sender's domain, not this machine's name, goes into the identifier.
    const QString domain = content.sender->envelopeForm().section(u'@', -1);
    gchar* id = g_mime_utils_generate_message_id(domain.toUtf8().constData());
    g_mime_message_set_message_id(message.get(), id);
    g_free(id);

    Ptr<GMimeObject> body(newBody(content));
    g_mime_message_set_mime_part(message.get(), body.get());

    std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> format(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format.get(), out) < 0) {
        throw MailMessageError(u"The message cannot be built."_s);
    }
}

}  // namespace

QByteArray write(const MessageContent& content) {
    Ptr<GMimeStream> out(g_mime_stream_mem_new());
    writeTo(content, out.get());
    return GMimeSupport::bytesOf(out.get());
}

void writeToDescriptor(const MessageContent& content, int fd) {
    GMimeSupport::ensureInitialised();
    Ptr<GMimeStream> out(g_mime_stream_pipe_new(fd));
    writeTo(content, out.get());
}

qint64 size(const MessageContent& content) {
    GMimeSupport::ensureInitialised();
    Ptr<GMimeStream> out(g_mime_stream_null_new());
    writeTo(content, out.get());
    // What reached the stream, after the encodings and line-end filters (the write's own count is not).
    return qint64(GMIME_STREAM_NULL(out.get())->written);
}

}  // namespace MessageWriter
