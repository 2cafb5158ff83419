// The attachments of a shown message on the e-mail tab: the names listed and saved, and
// what a refused name tells the user.
#include <QListWidget>
#include <QRandomGenerator>
#include <QtTest>

#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "harness/AppFixture.h"
#include "platform/zip/ZipWriter.h"

using namespace Qt::StringLiterals;

// Each test gets an application started fresh in init and dropped in cleanup, so messages,
// selections and recorded dialogs from one test never reach the next.
class TestEMailAttachments : public QObject {
    Q_OBJECT

    std::unique_ptr<AppFixture> f;

    // Shows a message with one attachment named `name` and selects its line.
    void showAttachment(const QString& name, const QByteArray& content = "data") {
        EMailReceive& receive = *f->main().emailReceive;
        // The name goes into a filename* parameter marked utf-8 and percent-encoded, so a
        // direction character, slash or backslash reaches the parser byte for byte; the content is
        // base64 to match the declared transfer encoding.
        receive.Msg.parse("From: a@example.org\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Transfer-Encoding: base64\r\n"
                          "Content-Disposition: attachment; filename*=utf-8''" +
                          name.toUtf8().toPercentEncoding() + "\r\n\r\n" + content.toBase64());
        // The message holds a single attachment, so row 0 is its line; it is made current before
        // the save or double click that the tests call next.
        receive.showMessage();
        f->main().emailTab->ListBox9->setCurrentRow(0);
    }

private slots:
    void init() {
        f = std::make_unique<AppFixture>();
        f->start();
    }
    void cleanup() { f.reset(); }

    void longNameIsListedAndSavedShortened() {
        // 296 letters plus ".pdf" make a 300-character name; the list is expected to show 236
        // letters plus ".pdf", 240 characters with the extension kept.
        showAttachment(QString(296, u'n') + u".pdf"_s);
        const QString fitted = QString(236, u'n') + u".pdf"_s;
        QCOMPARE(f->main().emailTab->ListBox9->item(0)->text(), fitted);
        QVERIFY(f->main().emailReceive->SaveAttBtnClick());
        // The file is saved under the listed, shortened name in the fixture's EMailAttm folder,
        // not under the name the message carried.
        QVERIFY(QFile::exists(f->path(u"EMailAttm/"_s + fitted)));
        // Shortening happens without any dialog.
        QVERIFY(f->dialogs.shown.isEmpty());
    }

    // Each row pairs a name that must be refused with the phrase its error message must contain.
    void refusalSaysWhy_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // U+202E is the right-to-left override; placed before "txt.exe" it makes the name display
        // in a different order than it is stored.
        QTest::newRow("direction character") << u"invoice\u202Etxt.exe"_s
                                             << u"reverses the text direction"_s;
        QTest::newRow("separator") << u"sub/evil.sh"_s << u"holds a folder separator"_s;
        QTest::newRow("backslash") << u"sub\\evil.sh"_s << u"holds a backslash"_s;
        QTest::newRow("parent folder") << u"../evil.sh"_s << u"would lead outside"_s;
    }
    void refusalSaysWhy() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        showAttachment(name);
        // A refused save returns false and shows exactly one error.
        QVERIFY(!f->main().emailReceive->SaveAttBtnClick());
        const QStringList errors = f->dialogs.textsOf(u"error"_s);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(reason), qPrintable(errors[0]));
        // The message also names the folder the attachment would have gone to.
        QVERIFY2(errors[0].contains(f->main().emailReceive->attachmentFolder()), qPrintable(errors[0]));
        // Only the parent-folder row may speak of "outside", so a separator or backslash is not
        // reported as leading outside the folder.
        if (reason != u"would lead outside"_s) QVERIFY2(!errors[0].contains(u"outside"_s), qPrintable(errors[0]));
        // The name is shown without the character that would turn the message around.
        QVERIFY2(!errors[0].contains(QChar(0x202e)), qPrintable(errors[0]));
    }

    // The rows sit on either side of the margin: the single 4,096-byte entry needs 4,096 bytes
    // above FreeSpaceMargin, so 4,095 is one byte short.
    void archiveKeepsTheFreeSpaceMargin_data() {
        QTest::addColumn<qint64>("overMargin");  // free space past the margin
        QTest::addColumn<bool>("extracted");
        QTest::newRow("one byte short") << qint64(4095) << false;
        QTest::newRow("just enough") << qint64(4096) << true;
    }
    void archiveKeepsTheFreeSpaceMargin() {
        QFETCH(qint64, overMargin);
        QFETCH(bool, extracted);
        // One entry of 4,096 bytes that do not compress.
        QByteArray data(4096, Qt::Uninitialized);
        // Seed 7 fills 1,024 32-bit words with the same bytes on every run; random data keeps the
        // zip entry from shrinking, so the space it needs stays at 4,096.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        const QString source = f->path(u"a.bin"_s);
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
        file.close();
        ZipWriter writer(f->path(u"packed.zip"_s));
        writer.addFile(source, u"a.bin"_s);
        writer.close();
        QFile archive(f->path(u"packed.zip"_s));
        QVERIFY(archive.open(QIODevice::ReadOnly));
        showAttachment(u"files.zip"_s, archive.readAll());

        EMailReceive& receive = *f->main().emailReceive;
        // The probe is replaced for every path with the margin plus the row's extra, so the
        // outcome does not depend on the disk the test runs on.
        receive.freeSpace = [=](const QString&) { return EMailReceive::FreeSpaceMargin + overMargin; };
        // Double-clicking the listed zip extracts its entries into EMailAttm when there is room,
        // or shows an error when there is not.
        receive.ListBox9DblClick();
        QCOMPARE(QFile::exists(f->path(u"EMailAttm/a.bin"_s)), extracted);
        QCOMPARE(f->dialogs.textsOf(u"error"_s).size(), extracted ? 0 : 1);
    }
};

QTEST_MAIN(TestEMailAttachments)
#include "tst_email_attachments.moc"
