/*
 * Tests how the program opens a file according to its kind. It covers the three kind flags set by
 * FileOpening::ProcessFile and what a double-click on a chat file row or a picture log line does
 * for pictures, text, media and files of no known kind. Each test writes real files into the
 * fixture folder and sets up visible state first: conversation text, preview, picture log and
 * current tab. A success must replace that state and switch to the chat tab. A failure must give
 * exactly one warning and leave everything as it was.
 */
#include <QListWidget>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVideoWidget>
#include <QtTest>

#include "app/TabPage.h"
#include "messaging/ChatTab.h"
#include "messaging/FileOpening.h"
#include "messaging/PictureBox.h"
#include "tests/messaging/TestFiles.h"
#include "harness/AppFixture.h"

namespace {

// The one warning shown when no candidate taken from a picture log line names a picture on disk.
const QString kNotSaved = QStringLiteral("Save File to the location specified in Options to view.");

// Sums up the three kind flags as a three-letter text, I, M and T or - for each, so one comparison
// checks all three; a picture alone gives I--.
QString flags(const TVestrel1& m) {
    return QString(m.IMAGEFILE_FLG ? "I" : "-") + (m.MEDIAFILE_FLG ? "M" : "-") +
           (m.TEXTFILE_FLG ? "T" : "-");
}

// Opens a path the way a double-click on the file list does.
void doubleClickFileRow(AppFixture& f, const QString& path) {
    ChatTab& chat = *f.main().chatTab;
    // The row is appended with the To Send status and the new last row is highlighted, because the
    // double-click handler opens the current row.
    chat.addFileRow(path, "To Send");
    chat.ListBox2->setCurrentRow(chat.ListBox2->count() - 1);
    chat.ListBox2DblClick();
}

}  // namespace

class TestFileOpening : public QObject {
    Q_OBJECT
private slots:
    void kindFlags_data();
    void kindFlags();
    void noKindAfterAPictureDoesNothing();
    void pictureGoesToThePreview();
    void textReplacesTheConversation_data();
    void textReplacesTheConversation();
    void unreadableFilesLeaveEverythingAsItWas_data();
    void unreadableFilesLeaveEverythingAsItWas();
    void mediaPlaysWithItsButtons();
    void viewFiles_data();
    void viewFiles();
};

void TestFileOpening::kindFlags_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("flags");
    QTest::newRow("picture") << "/p/photo.JPG"
                             << "I--";
    QTest::newRow("sound") << "/p/a.wav"
                           << "-M-";
    QTest::newRow("pdf") << "/p/a.pdf"
                         << "--T";
    QTest::newRow("table") << "/p/a.cds"
                           << "---";
    QTest::newRow("no extension") << "/p/notes"
                                  << "---";
}

void TestFileOpening::kindFlags() {
    QFETCH(QString, path);
    QFETCH(QString, flags);
    AppFixture f;
    f.start();
    TVestrel1& m = f.main();
    // All three flags start true, so each expected - shows that ProcessFile clears a flag rather
    // than merely not setting it.
    m.IMAGEFILE_FLG = m.MEDIAFILE_FLG = m.TEXTFILE_FLG = true;
    m.fileOpening->ProcessFile(path);
    QCOMPARE(::flags(m), flags);
}

// After a picture has set I, opening files of no known kind clears every flag and touches nothing
// else. The tab, preview tag and conversation stay, and no dialog appears, even though each file
// holds readable words.
void TestFileOpening::noKindAfterAPictureDoesNothing() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    writePicture(f.path("p.png"));
    doubleClickFileRow(f, f.path("p.png"));
    QCOMPARE(flags(m), QStringLiteral("I--"));
    const QString tag = m.chatTab->Image1->tagText();
    m.Memo1->setPlainText("kept");
    for (const char* name : {"notes", "a.cds", "b.zip"}) {
        const QString path = f.path(QString::fromLatin1(name));
        writeBytes(path, "plain words");
        // The tab is moved away from chat each time, so any switch would show.
        m.TabControl1->setCurrentWidget(m.TabHistory);
        doubleClickFileRow(f, path);
        QCOMPARE(flags(m), QStringLiteral("---"));
        QCOMPARE(m.TabControl1->currentWidget(), static_cast<QWidget*>(m.TabHistory));
    }
    QCOMPARE(m.chatTab->Image1->tagText(), tag);
    QCOMPARE(m.Memo1->toPlainText(), QStringLiteral("kept"));
    QVERIFY(f.dialogs.shown.isEmpty());
}

void TestFileOpening::pictureGoesToThePreview() {
    AppFixture f;
    f.startAndShow(57);
    TVestrel1& m = f.main();
    const QString path = f.path("Photo.JPG");
    // The picture is written under a lower-case name and then renamed, so the file on disk carries
    // the upper-case extension JPG.
    writePicture(f.path("p.jpg"), Qt::yellow, QSize(16, 12));
    QFile::rename(f.path("p.jpg"), path);
    m.chatTab->addPictureLogLine("x - y - Received");
    m.TabControl1->setCurrentWidget(m.TabFavorites);
    doubleClickFileRow(f, path);
    QCOMPARE(m.chatTab->Image1->picture().size(), QSize(16, 12));
    QCOMPARE(m.chatTab->Image1->tagText(), path + " - 57");
    QCOMPARE(m.WKFILENAME2, path);
    QCOMPARE(m.TabControl1->currentWidget(), static_cast<QWidget*>(m.TabChat));
    // The picture log still holds only the line added before, so opening from the file list adds
    // no log line.
    QCOMPARE(m.chatTab->ListBox1->count(), 1);
}

void TestFileOpening::textReplacesTheConversation_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown");
    QTest::newRow("txt") << "a.txt" << QByteArray("one\ntwo") << "one\ntwo";
    QTest::newRow("pdf that is text")
        << "a.pdf" << QByteArray("%PDF-1.1 plain") << "%PDF-1.1 plain";
    // Content that is not valid UTF-8 is still shown as text, and the upper-case extension makes
    // no difference.
    QTest::newRow("latin-1 log") << "a.LOG" << QByteArray("caf\xe9")
                                 << QString::fromUtf8("caf\xc3\xa9");
}

void TestFileOpening::textReplacesTheConversation() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    m.Memo1->setPlainText("Bob:\nhello");
    writeBytes(f.path(name), content);
    m.TabControl1->setCurrentWidget(m.TabHistory);
    doubleClickFileRow(f, f.path(name));
    QCOMPARE(m.Memo1->toPlainText(), shown);
    QCOMPARE(m.TabControl1->currentWidget(), static_cast<QWidget*>(m.TabChat));
}

void TestFileOpening::unreadableFilesLeaveEverythingAsItWas_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // empty: no file
    QTest::addColumn<QString>("message");  // the start of the warning; <path> stands for the file
    // The byte count 13 is passed because the content holds a zero byte, where a QByteArray built
    // from a bare literal would stop.
    QTest::newRow("binary pdf") << "b.pdf" << QByteArray("%PDF-1.7\n\0\1\2\3", 13)
                                << "Cannot show <path> as text: it is not a plain text file.";
    QTest::newRow("missing text") << "gone.txt" << QByteArray() << "Cannot open <path>: ";
    QTest::newRow("missing picture")
        << "gone.png" << QByteArray() << "Cannot show the picture <path>: ";
    // A file with a picture extension but text content fails as a picture, with the same warning
    // start as a missing picture.
    QTest::newRow("text named as picture")
        << "fake.gif" << QByteArray("GIF? no") << "Cannot show the picture <path>: ";
    QTest::newRow("missing sound")
        << "gone.mp3" << QByteArray() << "Cannot play <path>: there is no such file.";
}

void TestFileOpening::unreadableFilesLeaveEverythingAsItWas() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    ChatTab& chat = *m.chatTab;
    const QString path = f.path(name);
    // An empty content column means no file is written; this produces the missing-file rows.
    if (!content.isEmpty()) writeBytes(path, content);
    m.Memo1->setPlainText("Bob:\nhello");
    // The earlier conversation, preview and picture log line are the state each failure must leave
    // in place.
    chat.setPreview(QImage(4, 4, QImage::Format_RGB32), "old - Bob");
    chat.addPictureLogLine("old - Bob - Received");
    m.TabControl1->setCurrentWidget(m.TabHistory);

    doubleClickFileRow(f, path);
    const QStringList warnings = f.dialogs.textsOf("warning");
    QCOMPARE(warnings.size(), 1);
    // message.replace edits message in place before the comparison, putting the real path where
    // <path> stood.
    QVERIFY2(warnings[0].startsWith(message.replace("<path>", path)), qPrintable(warnings[0]));
    QCOMPARE(m.Memo1->toPlainText(), QStringLiteral("Bob:\nhello"));
    QCOMPARE(chat.Image1->tagText(), QStringLiteral("old - Bob"));
    QCOMPARE(chat.ListBox1->count(), 1);
    // The file list holds one row, the one doubleClickFileRow added.
    QCOMPARE(chat.ListBox2->count(), 1);
    QCOMPARE(m.TabControl1->currentWidget(), static_cast<QWidget*>(m.TabHistory));
    // isVisibleTo the panel checks the button's own hidden state, whether or not the panel itself
    // is on screen.
    QVERIFY(!chat.PlayBtn->isVisibleTo(chat.Panel2));
}

// Opening a sound file loads it into MediaPlayer1 and reveals the play button, the stop button and
// the player control, all of which are hidden until then.
void TestFileOpening::mediaPlaysWithItsButtons() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    ChatTab& chat = *m.chatTab;
    QMediaPlayer& player = *m.fileOpening->MediaPlayer1;
    QVERIFY(!chat.PlayBtn->isVisibleTo(chat.Panel2));
    QVERIFY(!chat.MediaPlayerControl1->isVisibleTo(chat.Panel2));
    const QString path = f.path("quiet.wav");
    writeSilentWav(path);
    m.TabControl1->setCurrentWidget(m.TabHistory);
    doubleClickFileRow(f, path);
    QCOMPARE(player.source(), QUrl::fromLocalFile(path));
    QCOMPARE(m.TabControl1->currentWidget(), static_cast<QWidget*>(m.TabChat));
    QVERIFY(chat.PlayBtn->isVisible());
    QVERIFY(chat.StopBtn->isVisible());
    QVERIFY(chat.MediaPlayerControl1->isVisible());

    chat.StopBtn->click();
    QCOMPARE(player.playbackState(), QMediaPlayer::StoppedState);
    // Play after Stop keeps the same source, and both buttons stay shown.
    chat.PlayBtn->click();
    QCOMPARE(player.source(), QUrl::fromLocalFile(path));
    QVERIFY(chat.PlayBtn->isVisible());
    QVERIFY(chat.StopBtn->isVisible());
    chat.StopBtn->click();
}

// Each line is a picture log line. Its candidate paths are the texts before its " - " separators,
// checked against the files on disk, with a fallback by file name to the received-files folder.
void TestFileOpening::viewFiles_data() {
    QTest::addColumn<QString>(
        "line");  // <root> and <files> stand for the root and received-files folders
    QTest::addColumn<QString>("existing");  // the picture on disk, empty for none
    QTest::addColumn<QString>("opened");    // the path opened, empty when the message is shown
    QTest::newRow("sent picture by its full path")
        << "<root>/pic.jpg - desk1 - Sent: 12/12/2026 10:00:00"
        << "<root>/pic.jpg"
        << "<root>/pic.jpg";
    // When the full path is gone, the same file name in the received-files folder is opened
    // instead.
    QTest::newRow("sent picture moved to the received-files folder")
        << "/gone/pic.jpg - desk1 - Sent: 12/12/2026 10:00:00"
        << "<files>pic.jpg"
        << "<files>pic.jpg";
    QTest::newRow("received picture, saved, date with slashes")
        << "beach.jpg - Ann - 12/12/2026 10:00:00 - Received"
        << "<files>beach.jpg"
        << "<files>beach.jpg";
    // Without the file in the received-files folder, the message is shown and nothing is opened.
    QTest::newRow("received picture, not saved, date with slashes")
        << "beach.jpg - Ann - 12/12/2026 10:00:00 - Received"
        << ""
        << "";
    // A bare name is looked for in the fixture's root folder.
    QTest::newRow("name only, in the root folder") << "pic.png - 57 - Sent: 12/12/2026"
                                                   << "<root>/pic.png"
                                                   << "<root>/pic.png";
    // The shortest candidate, the text before the separator inside the name, names no file; the
    // longer candidate that ends at the next separator does.
    QTest::newRow("separator inside the name")
        << "<root>/Trip - Day 1.png - Ann - Sent: 2026-12-12 10:00"
        << "<root>/Trip - Day 1.png"
        << "<root>/Trip - Day 1.png";
    // A candidate that names a folder is not opened as a picture, so the message is shown.
    QTest::newRow("a folder is not a picture") << "Files - Ann - Sent: 12/12/2026"
                                               << ""
                                               << "";
    // A line with no separator yields no candidates, so the picture waiting in the received-files
    // folder is never reached.
    QTest::newRow("no separator") << "beach.jpg"
                                  << "<files>beach.jpg"
                                  << "";
}

void TestFileOpening::viewFiles() {
    QFETCH(QString, line);
    QFETCH(QString, existing);
    QFETCH(QString, opened);
    AppFixture f;
    f.startAndShow(57);
    TVestrel1& m = f.main();
    // Swaps the placeholders for the fixture's root folder and SENDFILE_PATH in the same way for
    // the line, the file written and the expected path.
    const auto expand = [&](QString text) {
        return text.replace("<root>", f.root()).replace("<files>", m.SENDFILE_PATH);
    };
    if (!existing.isEmpty()) writePicture(expand(existing), Qt::magenta, QSize(7, 5));
    m.chatTab->addPictureLogLine(expand(line));
    m.chatTab->ListBox1->setCurrentRow(0);
    m.chatTab->ListBox1DblClick();
    if (opened.isEmpty()) {
        // When nothing is opened, the preview holds no picture at all, since none was set before.
        QCOMPARE(f.dialogs.textsOf("warning"), QStringList(kNotSaved));
        QVERIFY(m.chatTab->Image1->picture().isNull());
    } else {
        QVERIFY(f.dialogs.shown.isEmpty());
        QCOMPARE(m.chatTab->Image1->picture().size(), QSize(7, 5));
        QCOMPARE(m.WKFILENAME2, expand(opened));
    }
}

QTEST_MAIN(TestFileOpening)
#include "tst_file_opening.moc"
