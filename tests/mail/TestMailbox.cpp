#include "tests/mail/TestMailbox.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The user the servers deliver and read mail as (scripts/services/mail.sh).
void giveToMailUser(const QString& path) {
    if (const passwd* user = ::getpwnam("mail")) {
        if (::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0) qWarning("chown failed");
    }
}

}  // namespace

TestMailbox::TestMailbox(const ServiceAccount& account) : m_account(account) {
    const QString state = QFileInfo(serviceAccountFile()).path();
    m_folder = state + QStringLiteral("/mail/") + account.user + QStringLiteral("/Maildir/cur");
    m_aside = state + QStringLiteral("/mailbox-aside");
    QDir().mkpath(m_aside);
    for (const QString& sub : {QStringLiteral("/../new"), QStringLiteral("")}) {
        const QDir dir(m_folder + sub);
        for (const QString& name : dir.entryList(QDir::Files)) QFile::rename(dir.filePath(name), m_aside + u'/' + name);
    }
}

TestMailbox::~TestMailbox() {
    clear();
    const QDir aside(m_aside);
    for (const QString& name : aside.entryList(QDir::Files)) QFile::rename(aside.filePath(name), m_folder + u'/' + name);
}

void TestMailbox::clear() {
    for (const QString& sub : {QStringLiteral("/../new"), QStringLiteral("")}) {
        const QDir dir(m_folder + sub);
        for (const QString& name : dir.entryList(QDir::Files)) QFile::remove(dir.filePath(name));
    }
}

QByteArray TestMailbox::waitFor(const QByteArray& needle) const {
    const QDeadlineTimer deadline(10000);
    do {
        Pop3Client reader;
        reader.connect(implicitTlsPop3(m_account));
        const qint64 count = reader.stat().count;
        for (qint64 n = count; n >= 1; --n) {
            if (reader.top(n).contains(needle)) return reader.retrieve(n);
        }
        reader.disconnect();
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return {};
}

void TestMailbox::put(const QByteArrayList& messages) {
    clear();
    for (const QByteArray& message : messages) {
        // Names in ascending order keep the mailbox order equal to the list's.
        // New names each time: the server remembers names it has seen with their old place.
        const QString path = m_folder + QStringLiteral("/%1%2.vestrel-test:2,S")
                                            .arg(QDateTime::currentMSecsSinceEpoch())
                                            .arg(++m_serial, 6, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size()) qFatal("cannot write %s", qPrintable(path));
        file.close();
        giveToMailUser(path);
    }
}

QByteArray testMessage(const QByteArray& subject, const QByteArray& contentHeaders, const QByteArray& body) {
    return "From: Ann <ann@example.org>\r\nTo: vestrel@localhost\r\nCc: cc@example.org\r\nSubject: " + subject +
           "\r\nDate: Thu, 05 Mar 2015 14:07:09 +0000\r\nMIME-Version: 1.0\r\n" + contentHeaders + "\r\n" + body;
}
