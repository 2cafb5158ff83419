#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One mailbox: an optional display name and the address itself.
struct MailAddress {
    QString name;
    QString address;

    // "Name <address>" (the name quoted when it holds special characters) or the bare address.
    QString text() const;

    // The address with its domain in ASCII (IDNA), as an SMTP envelope carries it.
    QString envelopeForm() const;

    bool operator==(const MailAddress&) const = default;
};

namespace MailAddresses {

// Reads the addresses of a text such as "Ann <ann@example.org>; bob@example.org,".
// Commas and semicolons separate addresses except inside quotes, angle brackets and
// comments; empty pieces are passed over. Throws MailMessageError for a line break in the
// text or a piece that holds no address of the form local@domain.
QList<MailAddress> parse(const QString& text);

// Reads the addresses of a header field as received (raw bytes, encoded words and all),
// leniently: each piece is read on its own and pieces that hold no address are passed over.
// Names and addresses come out as MailText::oneLine.
QList<MailAddress> readHeader(const QByteArray& rawValue);

// The addresses as one text, separated by ", ".
QString join(const QList<MailAddress>& addresses);

// The envelope forms of the addresses.
QStringList envelopeForms(const QList<MailAddress>& addresses);

}  // namespace MailAddresses
