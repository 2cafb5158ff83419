#pragma once

#include <QString>

#include "platform/mail/protocol/Pop3Client.h"

#include <optional>

// The test account of the real mail servers that scripts/services/mail.sh
// starts; it writes the account into $VESTREL_MAIL_DIR/account.ini.
struct ServiceAccount {
    QString host;
    QString user;
    QString password;
    QString address;
    QString caFile; // the test authority, trusted only by whoever is told to
    quint16 pop3Port = 0;  // plain, STLS offered
    quint16 pop3sPort = 0; // implicit TLS
    quint16 smtpPort = 0;  // plain, STARTTLS offered
    quint16 smtpsPort = 0; // implicit TLS
    int messages = 0;      // sample messages put in the mailbox at start
};

QString serviceAccountFile();
// Empty when the servers were not started.
std::optional<ServiceAccount> loadServiceAccount();

// The account's POP3 server over implicit TLS, its login and its authority trusted.
Pop3Settings implicitTlsPop3(const ServiceAccount& account);
