#include "platform/mail/message/MessageReader.h"

#include <QMimeDatabase>
#include <QTimeZone>
#include <algorithm>
#include <functional>
#include <utility>

#include "platform/mail/message/GMimeSupport.h"
#include "platform/mail/message/HtmlText.h"
#include "platform/mail/message/MailMessageError.h"
#include "platform/mail/message/MailText.h"
#include "platform/mail/message/Uudecode.h"
#include "platform/zip/SafeFolder.h"

using namespace Qt::StringLiterals;
using GMimeSupport::Ptr;

namespace {

QDateTime dateOf(GMimeMessage* message) {
    GDateTime* date = g_mime_message_get_date(message);
    if (!date) return {};
    const auto offset = int(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
    const QTimeZone zone(offset);
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date),
                                         zone.isValid() ? zone : QTimeZone::utc());
}

QByteArray rawHeader(GMimeObject* object, const char* name) {
    GMimeHeader* header =
        g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    return raw ? QByteArray(raw) : QByteArray();
}

// The file name a part gives: its Content-Disposition's "filename", else its Content-Type's
// "name". GMime ends an RFC 2231 value at the NUL that "%00" stands for; such a value is
// read again with another control character in the NUL's place (the file name rule
// replaces it), so that the rest of the name stays.
QString fileNameOf(GMimeObject* object, GMimeParserOptions* options) {
    const std::pair<const char*, const char*> places[] = {{"Content-Disposition", "filename"},
                                                          {"Content-Type", "name"}};
    for (const auto& [field, parameter] : places) {
        QByteArray raw = rawHeader(object, field);
        const qsizetype semicolon = raw.indexOf(';');
        if (semicolon < 0) continue;
        const auto find = [&](Ptr<GMimeParamList>& list) {
            list.reset(g_mime_param_list_parse(options, raw.constData() + semicolon + 1));
            return g_mime_param_list_get_parameter(list.get(), parameter);
        };
        Ptr<GMimeParamList> params;
        GMimeParam* param = find(params);
        if (param && g_mime_param_get_encoding_method(param) == GMIME_PARAM_ENCODING_METHOD_RFC2231 &&
            raw.contains("%00")) {
            raw.replace("%00", "%01");
            param = find(params);
        }
        const QString name = GMimeSupport::text(param ? g_mime_param_get_value(param) : nullptr);
        if (!name.isEmpty()) return name;
    }
    return {};
}

QString mimeTypeOf(GMimeObject* object) {
    gchar* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    const QString text = GMimeSupport::text(type).toLower();
    g_free(type);
    return text;
}

// Fills the parts and the main text while walking the MIME tree in order.
class PartWalker {
public:
    PartWalker(MessageContent& content, GMimeParserOptions* options)
        : m_content(content), m_options(options) {}

    void walkTop(GMimeObject* top) {
        if (!top) return;
        if (GMIME_IS_PART(top) && !isAttachment(GMIME_PART(top))) {
            // A message that is only a text has that text as its body and no text part.
            const DecodedText text = decodeText(GMIME_PART(top));
            noteMainText(text.part);
            addUuencoded(text.uuencoded);
        } else {
            walk(top, 1);
        }
        m_content.bodyLines = m_mainText;
    }

private:
    struct DecodedText {
        MailPart part;
        QList<Uudecode::File> uuencoded;  // taken out of a plain text
    };

    void walk(GMimeObject* object, int depth) {
        if (depth > MessageReader::kMaxDepth) return;
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            if (g_mime_multipart_get_count(multipart) == 0) addOrphanText(multipart);
            for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
                walk(g_mime_multipart_get_part(multipart, i), depth + 1);
            }
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* enclosed = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            addAttachment(
                object, enclosed ? GMimeSupport::serialised(GMIME_OBJECT(enclosed)) : QByteArray());
        } else if (GMIME_IS_PART(object) && isAttachment(GMIME_PART(object))) {
            addAttachment(object, GMimeSupport::decodedContent(GMIME_PART(object)));
        } else if (GMIME_IS_PART(object)) {
            const DecodedText text = decodeText(GMIME_PART(object));
            noteMainText(text.part);
            m_content.parts << text.part;
            addUuencoded(text.uuencoded);
        }
    }

    // A multipart without parts (its boundary missing, say) still shows the text it holds.
    void addOrphanText(GMimeMultipart* multipart) {
        const QStringList lines = MailText::splitLines(
            MailText::decodeUnlabelled(QByteArray(g_mime_multipart_get_prologue(multipart))));
        if (lines.isEmpty()) return;
        MailPart text;
        text.contentType = u"text/plain"_s;
        text.lines = lines;
        noteMainText(text);
        m_content.parts << text;
    }

    // A part is a file unless it is a text with no file name that is not marked as attachment.
    static bool isAttachment(GMimePart* part) {
        GMimeObject* object = GMIME_OBJECT(part);
        const char* disposition = g_mime_object_get_disposition(object);
        if (disposition && g_ascii_strcasecmp(disposition, "attachment") == 0) return true;
        if (g_mime_part_get_filename(part)) return true;
        return !g_mime_content_type_is_type(g_mime_object_get_content_type(object), "text", "*");
    }

    static DecodedText decodeText(GMimePart* part) {
        GMimeObject* object = GMIME_OBJECT(part);
        DecodedText text;
        text.part.contentType = mimeTypeOf(object);
        const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
        text.part.lines = MailText::splitLines(
            MailText::decode(GMimeSupport::decodedContent(part), QByteArray(charset)));
        if (text.part.contentType == u"text/plain") {
            Uudecode::Result result = Uudecode::extract(text.part.lines);
            text.part.lines = result.lines;
            text.uuencoded = result.files;
        }
        return text;
    }

    // The first plain text is the main text; an HTML text stands in until one is found.
    void noteMainText(const MailPart& text) {
        if (m_havePlainText) return;
        if (text.contentType == u"text/plain") {
            m_mainText = text.lines;
            m_havePlainText = true;
        } else if (text.contentType == u"text/html" && m_mainText.isEmpty()) {
            m_mainText = HtmlText::toLines(text.lines.join(u'\n'));
        }
    }

    void addUuencoded(const QList<Uudecode::File>& files) {
        for (const Uudecode::File& file : files) {
            MailPart part;
            part.kind = MailPart::Kind::Attachment;
            part.contentType =
                QMimeDatabase().mimeTypeForFile(file.name, QMimeDatabase::MatchExtension).name();
            part.fileName = SafeFolder::fittedFileName(file.name);
            part.content = file.content;
            m_content.parts << part;
        }
    }

    void addAttachment(GMimeObject* object, const QByteArray& content) {
        MailPart part;
        part.kind = MailPart::Kind::Attachment;
        part.contentType = mimeTypeOf(object);
        part.content = content;
        part.fileName = SafeFolder::fittedFileName(fileNameOf(object, m_options));
        if (part.fileName.isEmpty()) {
            // Gives an unnamed part (an inline picture, say) a name it can be saved under.
            const QString suffix =
                QMimeDatabase().mimeTypeForName(part.contentType).preferredSuffix();
            part.fileName = u"attachment%1"_s.arg(m_content.parts.size() + 1) +
                            (suffix.isEmpty() ? QString() : u'.' + suffix);
        }
        m_content.parts << part;
    }

    MessageContent& m_content;
    GMimeParserOptions* m_options;
    QStringList m_mainText;
    bool m_havePlainText = false;
};

Ptr<GMimeMessage> construct(const QByteArray& raw, GMimeParserOptions* options) {
    Ptr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    Ptr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return Ptr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options));
}

// Calls visit with the header list of the object and of every object below it: parts and
// the messages enclosed in them, as deep as the reader goes.
void forEachHeaderList(GMimeObject* object, int depth,
                       const std::function<void(GMimeHeaderList*)>& visit) {
    if (!object || depth > MessageReader::kMaxDepth) return;
    visit(g_mime_object_get_header_list(object));
    if (GMIME_IS_MESSAGE(object)) {
        forEachHeaderList(g_mime_message_get_mime_part(GMIME_MESSAGE(object)), depth + 1, visit);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* enclosed = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        forEachHeaderList(GMIME_OBJECT(enclosed), depth + 1, visit);
    } else if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            forEachHeaderList(g_mime_multipart_get_part(multipart, i), depth + 1, visit);
        }
    }
}

// The end of the header field that starts at `start`: after its last line break that no
// folded line follows.
qsizetype fieldEnd(const QByteArray& raw, qsizetype start) {
    qsizetype end = start;
    do {
        end = raw.indexOf('\n', end);
        if (end < 0) return raw.size();
        ++end;
    } while (end < raw.size() && (raw[end] == ' ' || raw[end] == '\t'));
    return end;
}

// GMime ends a header field's value at a NUL byte, losing what follows. The fields that a
// first reading found are given back without their NULs; the content's own bytes stay.
QByteArray withoutNulsInHeaderFields(const QByteArray& raw, GMimeMessage* message) {
    QList<std::pair<qsizetype, qsizetype>> fields;
    forEachHeaderList(GMIME_OBJECT(message), 0, [&](GMimeHeaderList* list) {
        for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
            const gint64 start = g_mime_header_get_offset(g_mime_header_list_get_header_at(list, i));
            if (start >= 0 && start < raw.size()) fields.append({start, fieldEnd(raw, start)});
        }
    });
    std::sort(fields.begin(), fields.end());
    QByteArray cleaned;
    cleaned.reserve(raw.size());
    qsizetype at = 0;
    for (const auto& [start, end] : fields) {
        if (end <= at) continue;
        const qsizetype from = std::max(start, at);
        cleaned += QByteArrayView(raw).sliced(at, from - at);
        cleaned += QByteArray(raw.sliced(from, end - from)).replace('\0', QByteArray());
        at = end;
    }
    cleaned += QByteArrayView(raw).sliced(at);
    return cleaned;
}

}  // namespace

namespace MessageReader {

MessageContent read(const QByteArray& raw, bool headersOnly) {
    GMimeSupport::ensureInitialised();
    const auto options = GMimeSupport::lenientOptions();
    Ptr<GMimeMessage> message = construct(raw, options.get());
    if (message && raw.contains('\0')) {
        const QByteArray cleaned = withoutNulsInHeaderFields(raw, message.get());
        if (cleaned.size() != raw.size()) message = construct(cleaned, options.get());
    }
    // Text that does not start with a header is shown as the body of a message without one.
    if (!message) message = construct("\r\n" + raw, options.get());
    if (!message) throw MailMessageError(u"The message cannot be read."_s);

    MessageContent content;
    GMimeObject* header = GMIME_OBJECT(message.get());
    const QList<MailAddress> from = MailAddresses::readHeader(rawHeader(header, "From"));
    if (!from.isEmpty()) content.sender = from.first();
    content.replyTo = MailAddresses::readHeader(rawHeader(header, "Reply-To"));
    content.recipients = MailAddresses::readHeader(rawHeader(header, "To"));
    content.copies = MailAddresses::readHeader(rawHeader(header, "Cc"));
    content.subject = MailText::decodeHeader(rawHeader(header, "Subject"));
    content.date = dateOf(message.get());
    if (!headersOnly) PartWalker(content, options.get()).walkTop(g_mime_message_get_mime_part(message.get()));
    return content;
}

}  // namespace MessageReader
