#include "mail/MailConnection.h"

#include <QSettings>

#include "mail/CurrentMailAccount.h"

namespace {

void applySettings(StreamOptions& options, const QSettings& settings) {
    using std::chrono::milliseconds;
    options.caFile = settings.value(QStringLiteral("Mail/TrustedCertificates")).toString();
    const auto seconds = [&](const char* key, milliseconds fallback) {
        bool ok = false;
        const double value = settings.value(QLatin1StringView(key)).toDouble(&ok);
        return ok && value > 0 ? milliseconds(qint64(value * 1000)) : fallback;
    };
    options.timeout = seconds("Mail/Timeout", options.timeout);
    options.exchangeAllowance = seconds("Mail/ExchangeTime", options.exchangeAllowance);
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

Pop3Settings pop3(const CurrentMailAccount& account, const QSettings& settings) {
    return serverSettings<Pop3Settings>(account.POP_SERVER, account.POP_PORT, account.POP_ACCOUNT,
                                        account.POP_PASSWORD, 995, settings);
}

SmtpSettings smtp(const CurrentMailAccount& account, const QSettings& settings) {
    return serverSettings<SmtpSettings>(account.SMTP_SERVER, account.SMTP_PORT, account.SMTP_ACCOUNT,
                                        account.SMTP_PASSWORD, 465, settings);
}

}  // namespace MailConnection
