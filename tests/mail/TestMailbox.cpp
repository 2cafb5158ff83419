#include "tests/mail/TestMailbox.h"

#include <QDir>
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

TestMailbox::TestMailbox(const ServiceAccount& account) {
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
    const QDir dir(m_folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.vestrel-test*")}, QDir::Files)) QFile::remove(dir.filePath(name));
}

void TestMailbox::put(const QByteArrayList& messages) {
    clear();
    for (const QByteArray& message : messages) {
        // Names in ascending order keep the mailbox order equal to the list's.
        const QString path = m_folder + QStringLiteral("/%1.vestrel-test:2,S").arg(++m_serial, 10, 10, QLatin1Char('0'));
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
