#pragma once

#include <QByteArrayList>
#include <QString>

#include "tests/fakes/mail/ServiceAccount.h"

// The real test server's mailbox, holding only the messages a test puts in it. What it
// held before is moved aside and put back when the object goes. Tests that use it take
// the CTest resource lock "mailbox", as every test of that mailbox does.
class TestMailbox {
public:
    explicit TestMailbox(const ServiceAccount& account);
    ~TestMailbox();
    TestMailbox(const TestMailbox&) = delete;
    TestMailbox& operator=(const TestMailbox&) = delete;

    // Replaces what the mailbox holds by these, in this order (message 1 first).
    void put(const QByteArrayList& messages);
    // The first message whose header holds needle, read whole once it has arrived;
    // empty when none came within 10 s.
    QByteArray waitFor(const QByteArray& needle) const;

private:
    void clear();

    ServiceAccount m_account;
    QString m_folder;  // the Maildir's "cur" folder
    QString m_aside;
    int m_serial = 0;
};

// A message to the test account: sender Ann, one copy recipient, the subject and date
// given; contentHeaders (Content-Type and the like, each ending in CRLF) and the body
// as they stand.
QByteArray testMessage(const QByteArray& subject, const QByteArray& contentHeaders, const QByteArray& body);
