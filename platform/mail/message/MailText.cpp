#include "platform/mail/message/MailText.h"

#include <errno.h>
#include <gmime/gmime.h>
#include <iconv.h>

#include <QRegularExpression>
#include <QStringDecoder>
#include <optional>

#include "platform/mail/message/GMimeSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Strict conversion through iconv; nothing when the charset is unknown or a byte is invalid.
std::optional<QString> convertStrictly(const QByteArray& bytes, const char* charset) {
    iconv_t converter = g_mime_iconv_open("UTF-8", charset);
    if (converter == iconv_t(-1)) return std::nullopt;
    QByteArray out(bytes.size() * 4 + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    qsizetype done = 0;
    bool ok = true;
    // A null input at the end flushes stateful charsets such as ISO-2022-JP.
    for (bool flushed = false; ok && !flushed;) {
        char* outPtr = out.data() + done;
        size_t outLeft = size_t(out.size() - done);
        const bool flushing = inLeft == 0;
        const size_t result = flushing ? iconv(converter, nullptr, nullptr, &outPtr, &outLeft)
                                       : iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        done = outPtr - out.data();
        if (result != size_t(-1)) {
            flushed = flushing;
        } else if (error == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            ok = false;  // EILSEQ or EINVAL: bytes the charset does not allow
        }
    }
    g_mime_iconv_close(converter);
    if (!ok) return std::nullopt;
    return QString::fromUtf8(out.constData(), done);
}

QString canonicalCharset(const QByteArray& charset) {
    const QByteArray trimmed = charset.trimmed().toLower();
    if (trimmed.isEmpty()) return {};
    return QString::fromLatin1(g_mime_charset_canon_name(trimmed.constData())).toLower();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

QByteArray decodeQ(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

namespace MailText {

QString decode(const QByteArray& bytes, const QByteArray& charset) {
    GMimeSupport::ensureInitialised();
    const QString name = canonicalCharset(charset);
    if (name.isEmpty() || name == u"utf-8" || name == u"us-ascii") return decodeUnlabelled(bytes);
    if (name == u"iso-8859-1" || name == u"windows-1252" || name == u"cp1252") {
        return decodeWindows1252(bytes);
    }
    if (auto text = convertStrictly(bytes, name.toLatin1().constData())) return *text;
    return decodeUnlabelled(bytes);
}

QString decodeUnlabelled(const QByteArray& bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? decodeWindows1252(bytes) : text;
}

QString decodeWindows1252(const QByteArray& bytes) {
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = uchar(bytes[i]);
        text[i] = (byte >= 0x80 && byte < 0xA0) ? QChar(high[byte - 0x80]) : QChar(char16_t(byte));
    }
    return text;
}

QString decodeHeader(const QByteArray& raw) {
    static const QRegularExpression word(
        uR"(=\?([^?\x00-\x20]+)\?([bBqQ])\?([^?\x00-\x20]*)\?=)"_s);
    static const QRegularExpression fold(uR"(\r?\n(?=[ \t]))"_s);
    // Bytes map one to one onto Latin-1 characters, so the pattern can run over them.
    const QString value = QString::fromLatin1(raw).remove(fold).trimmed();

    QString result;
    QByteArray pendingBytes;
    QByteArray pendingCharset;
    const auto flush = [&] {
        if (!pendingCharset.isEmpty()) result += decode(pendingBytes, pendingCharset);
        pendingBytes.clear();
        pendingCharset.clear();
    };
    qsizetype at = 0;
    for (auto it = word.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString between = value.mid(at, match.capturedStart() - at);
        if (!between.trimmed().isEmpty() || pendingCharset.isEmpty()) {
            flush();
            result += decodeUnlabelled(between.toLatin1());
        }
        const QByteArray charset = match.captured(1).toLatin1().split('*').first();
        const QByteArray text = match.captured(3).toLatin1();
        const QByteArray bytes = match.captured(2).compare(u"b", Qt::CaseInsensitive) == 0
                                     ? QByteArray::fromBase64(text)
                                     : decodeQ(text);
        if (pendingCharset.compare(charset, Qt::CaseInsensitive) != 0) flush();
        pendingCharset = charset;
        pendingBytes += bytes;
        at = match.capturedEnd();
    }
    flush();
    result += decodeUnlabelled(value.mid(at).toLatin1());
    return oneLine(result);
}

QString oneLine(const QString& text) {
    static const QRegularExpression lineBreaks(uR"([\r\n]+)"_s);
    return QString(text).remove(QChar(0)).replace(lineBreaks, u" "_s);
}

QStringList splitLines(const QString& text) {
    if (text.isEmpty()) return {};
    QString unified = text;
    unified.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    if (unified.endsWith(u'\n')) unified.chop(1);
    return unified.split(u'\n');
}

bool breaksHeaderLine(const QString& text) {
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

}  // namespace MailText
