#include "mail/MailConnection.h"

#include <QSettings>

#include "app/IniNumber.h"
#include "mail/CurrentMailAccount.h"

namespace {

using std::chrono::milliseconds;

constexpr double MinSeconds = 0.1;
constexpr double MaxSeconds = 3600;

// A number of seconds, fractions allowed; the fallback when the key is missing.
milliseconds seconds(const QSettings& settings, const QString& key, milliseconds fallback) {
    const double number = iniNumber(settings, key, fallback.count() / 1000.0, MinSeconds, MaxSeconds,
                                    QStringLiteral("a number of seconds"));
    return milliseconds(qRound64(number * 1000));
}

void applySettings(StreamOptions& options, const QSettings& settings) {
    options.caFile = settings.value(QStringLiteral("Mail/TrustedCertificates")).toString();
    options.timeout = seconds(settings, QStringLiteral("Mail/Timeout"), options.timeout);
    options.exchangeAllowance = seconds(settings, QStringLiteral("Mail/ExchangeTime"), options.exchangeAllowance);
}

// The account's server with its login; implicit TLS on implicitTlsPort.
template <typename Settings>
Settings serverSettings(const QString& host, int port, const QString& user, const QString& password,
                        quint16 implicitTlsPort, const QSettings& settings) {
    Settings s;
    s.host = host;
    s.port = quint16(port);
    s.user = user;
    s.password = password;
    s.implicitTls = s.port == implicitTlsPort;
    applySettings(s, settings);
    return s;
}

}  // namespace

namespace MailConnection {

void checkSettings(const QSettings& settings) {
    StreamOptions options;
    applySettings(options, settings);
}

Pop3Settings pop3(const CurrentMailAccount& account, const QSettings& settings) {
    return serverSettings<Pop3Settings>(account.POP_SERVER, account.POP_PORT, account.POP_ACCOUNT,
                                        account.POP_PASSWORD, 995, settings);
}

SmtpSettings smtp(const CurrentMailAccount& account, const QSettings& settings) {
    return serverSettings<SmtpSettings>(account.SMTP_SERVER, account.SMTP_PORT, account.SMTP_ACCOUNT,
                                        account.SMTP_PASSWORD, 465, settings);
}

}  // namespace MailConnection
