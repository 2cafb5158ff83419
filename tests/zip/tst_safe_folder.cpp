#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/zip/SafeFolder.h"

using namespace Qt::StringLiterals;

class TestSafeFolder : public QObject {
    Q_OBJECT

private:
    static QByteArray contentOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void checkedParts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain file") << u"report.pdf"_s << true;
        QTest::newRow("nested") << u"a/b/c.txt"_s << true;
        QTest::newRow("dots inside a name") << u"a..b/..c"_s << true;
        QTest::newRow("non-ASCII") << u"Ünïcode/€.txt"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("parent step") << u"../x"_s << false;
        QTest::newRow("parent step inside") << u"a/../../x"_s << false;
        QTest::newRow("parent step at end") << u"a/.."_s << false;
        QTest::newRow("current folder") << u"./x"_s << false;
        QTest::newRow("absolute") << u"/etc/passwd"_s << false;
        QTest::newRow("empty part") << u"a//b"_s << false;
        QTest::newRow("trailing separator") << u"a/"_s << false;
        QTest::newRow("backslash") << u"..\\x"_s << false;
        QTest::newRow("line break") << u"a\nb"_s << false;
        QTest::newRow("NUL") << QString(u"a\0b"_s) << false;
        QTest::newRow("right-to-left override") << u"photo\u202Egpj.exe"_s << false;
    }

    // The two rules for a bare name: an archive entry or attachment, and a file another
    // copy sent over the LAN. They differ only where noted.
    void bareNameRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("archiveAccepted");
        QTest::addColumn<bool>("receivedAccepted");
        QTest::newRow("plain") << u"report.pdf"_s << true << true;
        QTest::newRow("backslash") << u"a\\b.txt"_s << false << true;
        QTest::newRow("separator") << u"a/b.txt"_s << false << false;
        QTest::newRow("parent") << u".."_s << false << false;
        QTest::newRow("current") << u"."_s << false << false;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("tab") << u"a\tb"_s << false << false;
        QTest::newRow("DEL") << u"a\x7f"_s << false << false;
        QTest::newRow("right-to-left override") << u"invoice\u202Efdp.exe"_s << false << false;
        QTest::newRow("right-to-left isolate") << u"a\u2067b"_s << false << false;
        QTest::newRow("longest received") << QString(240, u'x') << true << true;
        QTest::newRow("too long received") << QString(241, u'x') << true << false;
        QTest::newRow("too long in UTF-8") << QString(121, u'\u00e9') << true << false;
    }

    void bareNameRules() {
        QFETCH(QString, name);
        QFETCH(bool, archiveAccepted);
        QFETCH(bool, receivedAccepted);
        QStringList messages;
        const auto accepts = [&](void (*check)(const QString&)) {
            try {
                check(name);
                return true;
            } catch (const UnsafeNameError& e) {
                messages << QString::fromUtf8(e.what());
                return false;
            }
        };
        QCOMPARE(accepts(SafeFolder::checkFileName), archiveAccepted);
        QCOMPARE(accepts(SafeFolder::checkReceivedFileName), receivedAccepted);
        // A message shows the name without the characters that would garble it.
        for (const QString& message : messages) {
            for (QChar c : message) QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x202e, qPrintable(message));
        }
    }

    // A name from outside made fit to be written: control characters become "_" and a
    // name too long for the file system is shortened, keeping its extension; what the
    // checks refuse stays for them to refuse.
    void fittedFileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fitted");
        const QString x240(240, u'x');
        QTest::newRow("short name") << u"report.pdf"_s << u"report.pdf"_s;
        QTest::newRow("NUL") << QString(u"nul\0byte.txt"_s) << u"nul_byte.txt"_s;
        QTest::newRow("line break and tab") << u"a\r\nb\tc.txt"_s << u"a__b_c.txt"_s;
        QTest::newRow("DEL") << u"a\x7f.txt"_s << u"a_.txt"_s;
        QTest::newRow("longest kept") << x240 << x240;
        QTest::newRow("300 bytes with extension") << QString(296, u'n') + u".pdf"_s
                                                  << QString(236, u'n') + u".pdf"_s;
        QTest::newRow("no extension") << QString(300, u'n') << QString(240, u'n');
        QTest::newRow("two-byte characters") << QString(200, u'\u00e9') + u".txt"_s
                                             << QString(118, u'\u00e9') + u".txt"_s;
        QTest::newRow("four-byte characters not split")
            << QString(u"\U0001F600"_s).repeated(70) + u".png"_s
            << QString(u"\U0001F600"_s).repeated(59) + u".png"_s;
        QTest::newRow("overlong extension is not kept")
            << u"a."_s + QString(300, u'e') << u"a."_s + QString(238, u'e');
        QTest::newRow("separator stays") << u"a/b.txt"_s << u"a/b.txt"_s;
        QTest::newRow("parent stays") << u".."_s << u".."_s;
        QTest::newRow("direction character stays") << u"a\u202Etxt.exe"_s << u"a\u202Etxt.exe"_s;
    }
    void fittedFileName() {
        QFETCH(QString, name);
        QFETCH(QString, fitted);
        QCOMPARE(SafeFolder::fittedFileName(name), fitted);
        QVERIFY(fitted.toUtf8().size() <= SafeFolder::MaxReceivedNameBytes);
    }

    void checkedParts() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        if (accepted) {
            QCOMPARE(SafeFolder::checkedParts(name).join(u'/'), name);
        } else {
            QVERIFY_THROWS_EXCEPTION(UnsafeNameError, SafeFolder::checkedParts(name));
        }
    }

    void fileNameHasNoSeparator() {
        SafeFolder::checkFileName(u"a.txt"_s);
        QVERIFY_THROWS_EXCEPTION(UnsafeNameError, SafeFolder::checkFileName(u"a/b.txt"_s));
    }

    void writeCreatesFoldersAndNeverOverwritesUnasked() {
        QTemporaryDir dir;
        const QString path =
            SafeFolder::writeFile(dir.path(), u"x/y/z.txt"_s, "one", Overwrite::Refuse);
        QCOMPARE(path, dir.filePath(u"x/y/z.txt"_s));
        QCOMPARE(contentOf(path), "one");

        QVERIFY_THROWS_EXCEPTION(FileWriteError, SafeFolder::writeFile(dir.path(), u"x/y/z.txt"_s,
                                                                       "two", Overwrite::Refuse));
        QCOMPARE(contentOf(path), "one");

        SafeFolder::writeFile(dir.path(), u"x/y/z.txt"_s, "three", Overwrite::Replace);
        QCOMPARE(contentOf(path), "three");
    }

    // A new file gets the permissions any new file gets here; a replaced one keeps its own.
    void writtenFilesHaveTheUsualPermissions() {
        QTemporaryDir dir;
        QFile plain(dir.filePath(u"plain.txt"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString path = SafeFolder::writeFile(dir.path(), u"new.txt"_s, "one", Overwrite::Refuse);
        QCOMPARE(QFile::permissions(path), plain.permissions());
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        const QFile::Permissions ownerOnly = QFile::permissions(path);
        SafeFolder::writeFile(dir.path(), u"new.txt"_s, "two", Overwrite::Replace);
        QCOMPARE(QFile::permissions(path), ownerOnly);
        QCOMPARE(contentOf(path), "two");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void neverWritesThroughSymbolicLinks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("overwrite");
        QTest::newRow("link to a file, replace asked") << u"file-link"_s << int(Overwrite::Replace);
        QTest::newRow("link to a file") << u"file-link"_s << int(Overwrite::Refuse);
        QTest::newRow("link to a folder") << u"folder-link/new.txt"_s << int(Overwrite::Replace);
        QTest::newRow("dangling link") << u"dangling"_s << int(Overwrite::Refuse);
    }

    void neverWritesThroughSymbolicLinks() {
        QFETCH(QString, name);
        QFETCH(int, overwrite);
        QTemporaryDir dir;
        const QString inside = dir.filePath(u"inside"_s);
        const QString outside = dir.filePath(u"outside"_s);
        QVERIFY(QDir().mkpath(inside) && QDir().mkpath(outside));
        QFile target(outside + u"/target.txt"_s);
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write("kept") == 4);
        target.close();
        QVERIFY(QFile::link(target.fileName(), inside + u"/file-link"_s));
        QVERIFY(QFile::link(outside, inside + u"/folder-link"_s));
        QVERIFY(QFile::link(outside + u"/missing.txt"_s, inside + u"/dangling"_s));

        QVERIFY_THROWS_EXCEPTION(UnsafeNameError,
                                 SafeFolder::writeFile(inside, name, "evil", Overwrite(overwrite)));
        QCOMPARE(contentOf(target.fileName()), "kept");
        QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList{u"target.txt"_s});
    }

    void missingFolderIsAnError() {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(
            FileWriteError,
            SafeFolder::writeFile(dir.filePath(u"missing"_s), u"a.txt"_s, "x", Overwrite::Refuse));
        QVERIFY(!QFileInfo::exists(dir.filePath(u"missing"_s)));
    }

    void folderInTheFilesPlace() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(u"taken"_s));
        QVERIFY_THROWS_EXCEPTION(
            FileWriteError, SafeFolder::writeFile(dir.path(), u"taken"_s, "x", Overwrite::Replace));
        QVERIFY(QFileInfo(dir.filePath(u"taken"_s)).isDir());
    }
};

QTEST_GUILESS_MAIN(TestSafeFolder)
#include "tst_safe_folder.moc"
