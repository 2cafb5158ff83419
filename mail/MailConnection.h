#pragma once

#include "platform/mail/protocol/Pop3Client.h"
#include "platform/mail/protocol/SmtpClient.h"

class QSettings;
struct CurrentMailAccount;

// The current account's servers as the mail layer takes them, with the [Mail] settings
// of Vestrel.ini: TrustedCertificates (an extra PEM authority file, for a server with a
// certificate of its own authority), Timeout and ExchangeTime (seconds: the longest
// wait for the server, and the allowance of each exchange before its floor rate).
// TLS: implicit on port 995 (POP3) or 465 (SMTP); on any other port the connection is
// made secure whenever the server offers it and goes in clear when it does not.
namespace MailConnection {
// Throws AppError naming the key when Timeout or ExchangeTime is not a number of seconds from
// 0.1 to 3600; called at start, so that a bad file stops it there.
void checkSettings(const QSettings& settings);
Pop3Settings pop3(const CurrentMailAccount& account, const QSettings& settings);
SmtpSettings smtp(const CurrentMailAccount& account, const QSettings& settings);
}  // namespace MailConnection
