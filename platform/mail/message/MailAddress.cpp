#include "platform/mail/message/MailAddress.h"

#include <QUrl>

#include "platform/mail/message/GMimeSupport.h"
#include "platform/mail/message/MailMessageError.h"
#include "platform/mail/message/MailText.h"

using namespace Qt::StringLiterals;

namespace {

// Splits at top-level commas and semicolons.
QStringList splitPieces(const QString& text) {
    QStringList pieces;
    QString current;
    bool quoted = false;
    bool angled = false;
    int comment = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted && c == u'\\' && i + 1 < text.size()) {
            current += c;
            current += text[++i];
            continue;
        }
        if (c == u'"' && !comment) {
            quoted = !quoted;
        } else if (!quoted && c == u'(') {
            ++comment;
        } else if (!quoted && c == u')' && comment) {
            --comment;
        } else if (!quoted && !comment && c == u'<') {
            angled = true;
        } else if (!quoted && !comment && c == u'>') {
            angled = false;
        } else if (!quoted && !comment && !angled && (c == u',' || c == u';')) {
            pieces << current;
            current.clear();
            continue;
        }
        current += c;
    }
    pieces << current;
    return pieces;
}

bool isMailbox(const QString& address) {
    const qsizetype at = address.lastIndexOf(u'@');
    return at > 0 && at + 1 < address.size() && !address.contains(u' ');
}

}  // namespace

QString MailAddress::text() const {
    if (name.isEmpty()) return address;
    static const QString specials = u"()<>[]:;@\\,.\""_s;
    const bool needsQuotes =
        std::any_of(name.cbegin(), name.cend(), [](QChar c) { return specials.contains(c); });
    if (!needsQuotes) return name + u" <"_s + address + u'>';
    QString escaped = name;
    escaped.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
    return u'"' + escaped + u"\" <"_s + address + u'>';
}

QString MailAddress::envelopeForm() const {
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0) return address;
    const QByteArray domain = QUrl::toAce(address.mid(at + 1));
    return domain.isEmpty() ? address : address.left(at + 1) + QString::fromLatin1(domain);
}

namespace MailAddresses {

QList<MailAddress> parse(const QString& text) {
    if (MailText::breaksHeaderLine(text)) {
        throw MailMessageError(u"An address list holds a line break, which is not allowed."_s);
    }
    GMimeSupport::ensureInitialised();
    QList<MailAddress> result;
    for (const QString& piece : splitPieces(text)) {
        if (piece.trimmed().isEmpty()) continue;
        const QByteArray utf8 = piece.trimmed().toUtf8();
        GMimeSupport::Ptr<InternetAddressList> list(
            internet_address_list_parse(nullptr, utf8.constData()));
        const QList<MailAddress> found = GMimeSupport::mailboxes(list.get());
        if (found.isEmpty() || !std::all_of(found.cbegin(), found.cend(), [](const MailAddress& a) {
                return isMailbox(a.address);
            })) {
            throw MailMessageError(u"\"%1\" is not an e-mail address."_s.arg(piece.trimmed()));
        }
        result << found;
    }
    return result;
}

QList<MailAddress> readHeader(const QByteArray& rawValue) {
    GMimeSupport::ensureInitialised();
    const auto options = GMimeSupport::lenientOptions();
    QList<MailAddress> result;
    // Bytes map one to one onto Latin-1 characters, so the splitter can run over them.
    for (const QString& piece : splitPieces(QString::fromLatin1(rawValue))) {
        const QByteArray bytes = piece.toLatin1().trimmed();
        if (bytes.isEmpty()) continue;
        GMimeSupport::Ptr<InternetAddressList> list(
            internet_address_list_parse(options.get(), bytes.constData()));
        for (const MailAddress& found : GMimeSupport::mailboxes(list.get())) {
            result << MailAddress{MailText::oneLine(found.name), MailText::oneLine(found.address)};
        }
    }
    return result;
}

QString join(const QList<MailAddress>& addresses) {
    QStringList texts;
    for (const MailAddress& address : addresses) texts << address.text();
    return texts.join(u", "_s);
}

QStringList envelopeForms(const QList<MailAddress>& addresses) {
    QStringList forms;
    for (const MailAddress& address : addresses) forms << address.envelopeForm();
    return forms;
}

}  // namespace MailAddresses
