#pragma once

#include <QString>

// The settings of the mail account in use, read by receiving and sending. Empty, with
// ports and login kind 0, until an account is made current.
struct CurrentMailAccount {
    QString POP_SERVER;
    int POP_PORT = 0;
    QString POP_ACCOUNT;
    QString POP_PASSWORD;  // plain form
    QString SMTP_SERVER;
    int SMTP_PORT = 0;
    QString SMTP_ACCOUNT;
    QString SMTP_PASSWORD;  // plain form
    int SMTP_AUTHTYPE = 0;  // 0: no login, 1: simple login (user name and password)
};
