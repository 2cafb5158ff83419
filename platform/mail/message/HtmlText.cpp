#include "platform/mail/message/HtmlText.h"

#include <QHash>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

QString decodeEntities(const QString& text) {
    static const QRegularExpression entity(
        u"&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,8});"_s);
    static const QHash<QString, char32_t> named{
        {u"nbsp"_s, U' '},        {u"amp"_s, U'&'},        {u"lt"_s, U'<'},
        {u"gt"_s, U'>'},          {u"quot"_s, U'"'},       {u"apos"_s, U'\''},
        {u"copy"_s, U'\u00a9'},   {u"reg"_s, U'\u00ae'},   {u"euro"_s, U'\u20ac'},
        {u"hellip"_s, U'\u2026'}, {u"ndash"_s, U'\u2013'}, {u"mdash"_s, U'\u2014'},
        {u"lsquo"_s, U'\u2018'},  {u"rsquo"_s, U'\u2019'}, {u"ldquo"_s, U'\u201c'},
        {u"rdquo"_s, U'\u201d'},  {u"bull"_s, U'\u2022'},  {u"trade"_s, U'\u2122'}};
    QString out;
    qsizetype at = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        char32_t code = 0;
        if (name.startsWith(u"#x", Qt::CaseInsensitive)) {
            code = name.mid(2).toUInt(nullptr, 16);
        } else if (name.startsWith(u'#')) {
            code = name.mid(1).toUInt();
        } else {
            code = named.value(name, 0);
        }
        out += text.mid(at, match.capturedStart() - at);
        const bool valid = code != 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
        out += valid ? QString::fromUcs4(&code, 1) : match.captured(0);
        at = match.capturedEnd();
    }
    return out + text.mid(at);
}

// The tag name at `at` (just after "<" or "</"), in lower case.
QString tagName(const QString& html, qsizetype at) {
    qsizetype end = at;
    while (end < html.size() && html[end].isLetterOrNumber()) ++end;
    return html.mid(at, end - at).toLower();
}

// Strips the markup in one pass, so that the time stays linear in the size of any input.
QString stripMarkup(const QString& html) {
    static const QStringList hidden{u"script"_s, u"style"_s, u"head"_s};
    static const QStringList breaking{
        u"br"_s, u"p"_s,  u"div"_s,   u"tr"_s, u"li"_s, u"h1"_s,         u"h2"_s,  u"h3"_s, u"h4"_s,
        u"h5"_s, u"h6"_s, u"table"_s, u"ul"_s, u"ol"_s, u"blockquote"_s, u"pre"_s, u"hr"_s};
    QString out;
    bool pendingSpace = false;
    bool tagsRemain = true;  // false once no ">" follows
    bool headCloses = true;  // false once no "</head>" follows, so that no later <head> looks again
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html[i];
        if (c == u'<' && tagsRemain && html.mid(i, 4) == u"<!--") {
            const qsizetype end = html.indexOf(u"-->", i + 4);
            i = end < 0 ? html.size() : end + 3;
            continue;
        }
        const QChar next = i + 1 < html.size() ? html[i + 1] : QChar();
        if (c == u'<' && tagsRemain && (next.isLetter() || next == u'/' || next == u'!')) {
            const qsizetype close = html.indexOf(u'>', i);
            if (close < 0) {
                tagsRemain = false;
                continue;
            }
            const bool closing = next == u'/';
            const QString name = tagName(html, i + (closing ? 2 : 1));
            i = close + 1;
            if (!closing && hidden.contains(name)) {
                const bool head = name == u"head";
                const qsizetype end =
                    head && !headCloses ? -1 : html.indexOf(u"</"_s + name, i, Qt::CaseInsensitive);
                const qsizetype endClose = end < 0 ? -1 : html.indexOf(u'>', end);
                // An unclosed head ends where the body starts; an unclosed script runs to the end.
                if (endClose >= 0) {
                    i = endClose + 1;
                } else if (head) {
                    headCloses = false;
                } else {
                    i = html.size();
                }
            } else if (breaking.contains(name)) {
                out += u'\n';
                pendingSpace = false;
            }
            continue;
        }
        if (c.isSpace()) {
            pendingSpace = true;
        } else {
            if (pendingSpace && !out.isEmpty() && !out.endsWith(u'\n')) out += u' ';
            pendingSpace = false;
            out += c;
        }
        ++i;
    }
    return out;
}

}  // namespace

namespace HtmlText {

QStringList toLines(const QString& html) {
    QStringList lines;
    for (const QString& line : decodeEntities(stripMarkup(html)).split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() || (!lines.isEmpty() && !lines.last().isEmpty())) lines << trimmed;
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace HtmlText
