#include "tests/fakes/mail/ServiceAccount.h"

#include <QFile>
#include <QSettings>

QString serviceAccountFile()
{
    return qEnvironmentVariable("VESTREL_MAIL_DIR", QStringLiteral("/tmp/vestrel-mail-services"))
        + QStringLiteral("/account.ini");
}

std::optional<ServiceAccount> loadServiceAccount()
{
    if (!QFile::exists(serviceAccountFile()))
        return std::nullopt;
    QSettings ini(serviceAccountFile(), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("account"));
    const auto text = [&](const char* key) { return ini.value(QLatin1StringView(key)).toString(); };
    const auto port = [&](const char* key) { return quint16(ini.value(QLatin1StringView(key)).toUInt()); };
    ServiceAccount account;
    account.host = text("host");
    account.user = text("user");
    account.password = text("password");
    account.address = text("address");
    account.caFile = text("caFile");
    account.pop3Port = port("pop3Port");
    account.pop3sPort = port("pop3sPort");
    account.smtpPort = port("smtpPort");
    account.smtpsPort = port("smtpsPort");
    account.messages = ini.value(QStringLiteral("messages")).toInt();
    return account;
}

Pop3Settings implicitTlsPop3(const ServiceAccount& account)
{
    Pop3Settings settings;
    settings.host = account.host;
    settings.port = account.pop3sPort;
    settings.user = account.user;
    settings.password = account.password;
    settings.implicitTls = true;
    settings.caFile = account.caFile;
    return settings;
}
