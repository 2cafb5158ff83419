/*
 * Tests the chat tab and the tabs around it through AppFixture, whose dialogs stub hands out
 * queued results (openFileResults, pathResults, answers) and records every text it shows, by kind.
 * An empty queue acts as a cancelled dialog or a No answer. The preview, Image1, carries a tag of
 * the form "name - user". Saving it writes a favorite (ClientDataSet3, shown in ListBox5) and a
 * history row (ClientDataSet4, shown in ListBox6), and it also feeds thumbnails (ListBox4) and the
 * photo window. File rows live in ListBox2, with their statuses at the same index in ListBox3.
 */
#include <QCheckBox>
#include <QImageReader>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTextCursor>
#include <QtTest>

#include "app/PhotoFm.h"
#include "app/TabPage.h"
#include "messaging/ChatTab.h"
#include "messaging/FavoritesHistory.h"
#include "messaging/PictureBox.h"
#include "messaging/ThumbnailsTab.h"
#include "platform/dataset/DataSet.h"
#include "tables/TableDefs.h"
#include "tests/messaging/TestFiles.h"
#include "harness/AppFixture.h"

class TestChatTab : public QObject {
    Q_OBJECT
private slots:
    void openPictureFillsThePreviewOnly();
    void openUnreadablePictureKeepsThePreview_data();
    void openUnreadablePictureKeepsThePreview();
    void openFilesAppendsRowsToSend();
    void savePreviewMakesFavoriteAndHistory();
    void savePreviewTwiceAddsTwoOfEach();
    void savePreviewThatCannotBeWritten();
    void savePreviewProposesThePicturesOwnName_data();
    void savePreviewProposesThePicturesOwnName();
    void favoriteNeedsAHighlightedRow();
    void clickOnARowsBoxHighlightsTheRow();
    void deleteRemovesOnlyReceivedFilesFromDisk_data();
    void deleteRemovesOnlyReceivedFilesFromDisk();
    void deleteAnsweredNoChangesNothing();
    void selectAllTicksEveryRow();
    void deleteAllByTab_data();
    void deleteAllByTab();
    void deleteAllReachesTheFileWithTheNextSave();
    void conversationDeleteKey_data();
    void conversationDeleteKey();
    void previewDoubleClickShowsTheLastLogLine();
    void thumbnails();
    void thumbnailSaveRecordsItsOwnTag();
};

void TestChatTab::openPictureFillsThePreviewOnly() {
    AppFixture f;
    f.startAndShow(57);
    ChatTab& chat = *f.main().chatTab;
    const QString path = f.path("pic.png");
    const QImage picture = writePicture(path);
    // Two paths come back, but only the first is shown.
    f.dialogs.openFileResults.enqueue({path, f.path("other.png")});
    chat.OpnImgBtnClick();
    QCOMPARE(chat.Image1->picture().size(), picture.size());
    // The tag joins the file name and the number given to startAndShow.
    QCOMPARE(chat.Image1->tagText(), QStringLiteral("pic.png - 57"));
    QCOMPARE(f.main().WKFILENAME2, path);
    QCOMPARE(chat.ListBox1->count(), 0);
    // Opening a picture adds no log line and no history row.
    QCOMPARE(f.main().ClientDataSet4.recordCount(), 0);

    chat.OpnImgBtnClick();  // cancelled: nothing changes
    QCOMPARE(chat.Image1->tagText(), QStringLiteral("pic.png - 57"));
}

void TestChatTab::openUnreadablePictureKeepsThePreview_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::newRow("not a picture") << QByteArray("this is text, not a picture");
    QTest::newRow("cut-off png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // Empty content means the file is never written, so the path does not exist at all.
    QTest::newRow("missing") << QByteArray();
}

void TestChatTab::openUnreadablePictureKeepsThePreview() {
    QFETCH(QByteArray, content);
    AppFixture f;
    f.startAndShow(57);
    ChatTab& chat = *f.main().chatTab;
    chat.setPreview(QImage(5, 5, QImage::Format_RGB32), "old.png - Bob");
    chat.addPictureLogLine("old.png - Bob - Received");
    const QString path = f.path("broken.jpg");
    if (!content.isEmpty()) writeBytes(path, content);
    f.dialogs.openFileResults.enqueue({path});
    chat.OpnImgBtnClick();
    const QStringList warnings = f.dialogs.textsOf("warning");
    // Exactly one warning appears; it names the path, and the reader's reason follows the colon.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].startsWith("Cannot show the picture " + path + ": "),
             qPrintable(warnings[0]));
    QCOMPARE(chat.Image1->picture().size(), QSize(5, 5));
    QCOMPARE(chat.Image1->tagText(), QStringLiteral("old.png - Bob"));
    // WKFILENAME2 is only set when the picture could be read.
    QVERIFY(f.main().WKFILENAME2.isEmpty());
    QCOMPARE(chat.ListBox1->count(), 1);
}

void TestChatTab::openFilesAppendsRowsToSend() {
    AppFixture f;
    f.startAndShow();
    ChatTab& chat = *f.main().chatTab;
    // Three clicks meet two queued results, so the third click counts as cancelled. Rows are
    // appended in the order the dialog returned them, with the duplicate kept, and each starts
    // unticked with status "To Send".
    f.dialogs.openFileResults.enqueue({"/d/c.txt", "/d/a.txt", "/d/b.txt"});
    f.dialogs.openFileResults.enqueue({"/d/a.txt"});
    chat.OpnFileBtnClick();
    chat.OpnFileBtnClick();
    chat.OpnFileBtnClick();  // cancelled
    QCOMPARE(lines(chat.ListBox2), QStringList({"/d/c.txt", "/d/a.txt", "/d/b.txt", "/d/a.txt"}));
    QCOMPARE(lines(chat.ListBox3), QStringList(4, "To Send"));
    for (int i = 0; i < 4; ++i) QCOMPARE(chat.ListBox2->item(i)->checkState(), Qt::Unchecked);
}

void TestChatTab::savePreviewMakesFavoriteAndHistory() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    ChatTab& chat = *m.chatTab;
    // The tag "beach.jpg - desk2" gives the file name beach.jpg and the remote user desk2.
    chat.setPreview(writePicture(f.path("src.png"), Qt::red), "beach.jpg - desk2");
    QDir().mkdir(f.path("out"));
    // The returned path has no extension, so ".jpg" from the tag's name is appended, and the file
    // is written as JPEG.
    f.dialogs.pathResults.enqueue(f.path("out/beach.jpg - desk2"));  // the proposed name, kept
    chat.SaveImgBtnClick();

    const QString saved = f.path("out/beach.jpg - desk2.jpg");
    QVERIFY(QFileInfo(saved).isFile());
    QCOMPARE(QImageReader(saved).format(), QByteArray("jpeg"));
    QCOMPARE(m.WKFILENAME3, saved);
    QCOMPARE(m.ClientDataSet3.recordCount(), 1);
    QCOMPARE(m.ClientDataSet3.asString("FilePath"), saved);
    QCOMPARE(m.favHistory->ListBox5->count(), 1);
    QCOMPARE(m.ClientDataSet4.recordCount(), 1);
    QCOMPARE(m.ClientDataSet4.asString("FileName"), QStringLiteral("beach.jpg"));
    // The history row records the name under SENDFILE_PATH, the received-files folder, not the
    // path the picture was saved to.
    QCOMPARE(m.ClientDataSet4.asString("FilePath"), m.SENDFILE_PATH + "beach.jpg");
    QCOMPARE(m.ClientDataSet4.asString("RemoteUser"), QStringLiteral("desk2"));
    QCOMPARE(m.ClientDataSet4.asString("SentRecvd"), QStringLiteral("R"));
    QCOMPARE(m.favHistory->ListBox6->count(), 1);
    // The save dialog proposes SENDFILE_PATH plus the name taken from the tag.
    QCOMPARE(f.dialogs.proposedSavePaths(), QStringList{m.SENDFILE_PATH + "beach.jpg"});
    // Both rows are on disk at once.
    QCOMPARE(idsInFile(f.path("Favorites.cds"), TableDefs::favorites()).size(), 1);
    QCOMPARE(idsInFile(f.path("History.cds"), TableDefs::history()).size(), 1);
}

void TestChatTab::savePreviewTwiceAddsTwoOfEach() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    m.chatTab->setPreview(writePicture(f.path("src.png")), "beach.jpg - desk2");
    // Both saves write to the same path: the file is overwritten, yet each save adds its own
    // favorite and history row. The .png extension decides the format.
    f.dialogs.pathResults.enqueue(f.path("a.png"));
    f.dialogs.pathResults.enqueue(f.path("a.png"));
    m.chatTab->SaveImgBtnClick();
    m.chatTab->SaveImgBtnClick();
    QCOMPARE(QImageReader(f.path("a.png")).format(), QByteArray("png"));
    QCOMPARE(m.ClientDataSet3.recordCount(), 2);
    QCOMPARE(m.ClientDataSet4.recordCount(), 2);
    QCOMPARE(m.favHistory->ListBox5->count(), 2);
    QCOMPARE(m.favHistory->ListBox6->count(), 2);
}

void TestChatTab::savePreviewThatCannotBeWritten() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    // With an empty preview the save warns and asks for no path at all.
    m.chatTab->SaveImgBtnClick();  // empty preview
    QCOMPARE(f.dialogs.textsOf("warning"),
             QStringList("There is no picture in the preview to save."));
    QCOMPARE(f.dialogs.textsOf("saveFile").size(), 0);

    m.chatTab->setPreview(writePicture(f.path("src.png")), "beach.jpg - desk2");
    // Saving under folders that do not exist fails with a warning, and no row is added.
    const QString path = f.path("no/such/folder/beach.jpg");
    f.dialogs.pathResults.enqueue(path);
    m.chatTab->SaveImgBtnClick();
    QVERIFY2(
        f.dialogs.textsOf("warning").last().startsWith("Cannot save the picture as " + path + ": "),
        qPrintable(f.dialogs.textsOf("warning").last()));
    QCOMPARE(m.ClientDataSet3.recordCount(), 0);
    QCOMPARE(m.ClientDataSet4.recordCount(), 0);
    QVERIFY(m.WKFILENAME.isEmpty());
}

void TestChatTab::savePreviewProposesThePicturesOwnName_data() {
    QTest::addColumn<QString>("opened");           // a picture opened from the file list, or
    QTest::addColumn<QString>("tag");              // the tag of a received one
    QTest::addColumn<bool>("receivedFolderGone");  // the received-files folder was removed
    QTest::addColumn<QString>("proposed");         // under the root folder, or Files/ for the received-files folder
    // A received picture's proposal is Files/ plus the name taken from the tag.
    QTest::newRow("received") << "" << "beach.jpg - desk2" << false << "Files/beach.jpg";
    // Only the last " - " separates the user, so "a - b.png - Ann" gives the name "a - b.png".
    QTest::newRow("received, hyphenated") << "" << "a - b.png - Ann" << false << "Files/a - b.png";
    // A picture opened from the list proposes just its file name, even though its folder contains
    // " - ".
    QTest::newRow("opened from the list") << "My - Pics/sea.png" << "" << false << "Files/sea.png";
    // When the received-files folder does not exist, the name is proposed under the root folder
    // instead.
    QTest::newRow("received-files folder gone") << "" << "beach.jpg - desk2" << true << "beach.jpg";
}

void TestChatTab::savePreviewProposesThePicturesOwnName() {
    QFETCH(QString, opened);
    QFETCH(QString, tag);
    QFETCH(bool, receivedFolderGone);
    QFETCH(QString, proposed);
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    if (opened.isEmpty()) {
        m.chatTab->setPreview(writePicture(f.path("src.png")), tag);
    } else {
        const QString path = f.path(opened);
        QDir().mkpath(QFileInfo(path).path());
        writePicture(path);
        m.chatTab->addFileRow(path, "To Send");
        m.chatTab->ListBox2->setCurrentRow(0);
        // Highlighting row 0 and double-clicking it loads that file into the preview.
        m.chatTab->ListBox2DblClick();
    }
    // The path points at a folder that is never created.
    if (receivedFolderGone) m.SENDFILE_PATH = f.path("gone/");
    m.chatTab->SaveImgBtnClick();  // cancelled: only the proposal is looked at
    QCOMPARE(f.dialogs.proposedSavePaths(), QStringList{f.path(proposed)});
}

void TestChatTab::favoriteNeedsAHighlightedRow() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    ChatTab& chat = *m.chatTab;
    chat.addFileRow("/d/a.txt", "To Send");
    chat.addFileRow("/d/b - 2.txt", "To Send");
    // Row 1 has " - " in its name, and row 2 has a relative path.
    chat.addFileRow("c.txt", "To Send");
    chat.ListBox2->item(1)->setCheckState(Qt::Checked);
    chat.ListBox2->item(2)->setCheckState(Qt::Checked);

    chat.FavoriteBtnClick();  // ticked, none highlighted
    QCOMPARE(m.ClientDataSet3.recordCount(), 0);

    chat.ListBox2->setCurrentRow(0);
    // With any row highlighted, every ticked row is added, and the highlighted unticked row 0 is
    // not. Here that makes two favorites.
    chat.FavoriteBtnClick();
    QCOMPARE(m.ClientDataSet3.recordCount(), 2);
    const QStringList listed = lines(m.favHistory->ListBox5);
    QCOMPARE(listed.size(), 2);
    // Each favorite line begins with the name and the path and ends with a running number.
    QVERIFY2(listed[0].startsWith("b - 2.txt - /d/b - 2.txt - ") && listed[0].endsWith(" - 1"),
             qPrintable(listed[0]));
    QVERIFY2(listed[1].startsWith("c.txt - c.txt - ") && listed[1].endsWith(" - 2"),
             qPrintable(listed[1]));
    // PathRole keeps the full path, since text containing " - " cannot be split back into it.
    QCOMPARE(m.favHistory->ListBox5->item(0)->data(FavoritesHistory::PathRole).toString(),
             QStringLiteral("/d/b - 2.txt"));
    QCOMPARE(chat.ListBox2->item(1)->checkState(), Qt::Checked);  // ticks stay
}

void TestChatTab::clickOnARowsBoxHighlightsTheRow() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    ChatTab& chat = *m.chatTab;
    m.TabControl1->setCurrentWidget(m.TabChat);
    for (const QString& path : QStringList{"/d/a.txt", "/d/b.txt"}) chat.addFileRow(path, "To Send");
    QListWidget* list = chat.ListBox2;
    QListWidgetItem* second = list->item(1);
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(second);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    // The style gives the check box's own rectangle, so the click lands on the box whatever the
    // platform style.
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    QCOMPARE(second->checkState(), Qt::Checked);
    QCOMPARE(list->currentRow(), 1);
    // Clicking the box ticks the row and also makes it current and selected, which meets
    // FavoriteBtnClick's need for a highlighted row.
    QVERIFY(second->isSelected());
    chat.FavoriteBtnClick();  // the ticked row is made a favorite without a further click
    QCOMPARE(m.ClientDataSet3.recordCount(), 1);
}

void TestChatTab::deleteRemovesOnlyReceivedFilesFromDisk_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("storedHere");
    QTest::addColumn<bool>("fileGoes");
    // A file leaves the disk only when its status starts with "Received on" (case counts) and the
    // row's last addFileRow argument marks it as stored here.
    QTest::newRow("to send") << "To Send" << false << false;
    QTest::newRow("sent") << "Sent: 12/12/2026 10:00:00" << false << false;
    QTest::newRow("received") << "Received on 12/12/2026 10:00:00" << true << true;
    QTest::newRow("received, not stored by us")
        << "Received on 12/12/2026 10:00:00" << false << false;
    QTest::newRow("status only looks alike") << "received on 12/12/2026" << true << false;
}

void TestChatTab::deleteRemovesOnlyReceivedFilesFromDisk() {
    QFETCH(QString, status);
    QFETCH(bool, storedHere);
    QFETCH(bool, fileGoes);
    AppFixture f;
    f.startAndShow();
    ChatTab& chat = *f.main().chatTab;
    const QString kept = f.path("Files/kept.txt");
    const QString target = f.path("Files/target.txt");
    writeBytes(kept, "kept");
    writeBytes(target, "target");
    // The kept row is not ticked. The third row is ticked but its path does not exist, and the
    // delete still runs through.
    chat.addFileRow(kept, "Received on 1/1/2026", "kept.txt", true);  // not ticked
    chat.addFileRow(target, status, "target.txt", storedHere);
    chat.addFileRow("/no/such/file.txt", "Received on 1/1/2026", "file.txt", true);
    chat.ListBox2->item(1)->setCheckState(Qt::Checked);
    chat.ListBox2->item(2)->setCheckState(Qt::Checked);
    f.dialogs.answers.enqueue(true);
    chat.DelFileBtnClick();  // no row highlighted: works all the same
    QCOMPARE(
        f.dialogs.textsOf("askYesNo"),
        QStringList(
            "Do You Want to Delete all Checked Files in the Listbox from Computer and List ?"));
    // Ticked rows leave both lists, whether or not their file was deleted.
    QCOMPARE(lines(chat.ListBox2), QStringList(kept));
    QCOMPARE(lines(chat.ListBox3), QStringList("Received on 1/1/2026"));
    QVERIFY(QFile::exists(kept));
    QCOMPARE(QFile::exists(target), !fileGoes);
}

void TestChatTab::deleteAnsweredNoChangesNothing() {
    AppFixture f;
    f.startAndShow();
    ChatTab& chat = *f.main().chatTab;
    chat.DelFileBtnClick();  // empty list: no question
    QCOMPARE(f.dialogs.textsOf("askYesNo").size(), 0);
    const QString target = f.path("Files/target.txt");
    writeBytes(target, "target");
    chat.addFileRow(target, "Received on 1/1/2026", "target.txt", true);
    chat.ListBox2->item(0)->setCheckState(Qt::Checked);
    chat.DelFileBtnClick();  // answered No
    QCOMPARE(chat.ListBox2->count(), 1);
    QCOMPARE(chat.ListBox3->count(), 1);
    QVERIFY(QFile::exists(target));
}

void TestChatTab::selectAllTicksEveryRow() {
    AppFixture f;
    f.startAndShow();
    ChatTab& chat = *f.main().chatTab;
    chat.addFileRow("/d/a", "To Send");
    chat.addFileRow("/d/b", "To Send");
    // Ticking CHKSELU ticks only the rows present at that moment; a later row starts unticked, and
    // unticking CHKSELU unticks all rows.
    chat.CHKSELU->setChecked(true);
    QCOMPARE(chat.ListBox2->item(0)->checkState(), Qt::Checked);
    QCOMPARE(chat.ListBox2->item(1)->checkState(), Qt::Checked);
    chat.addFileRow("/d/c", "To Send");
    QCOMPARE(chat.ListBox2->item(2)->checkState(), Qt::Unchecked);
    chat.CHKSELU->setChecked(false);
    for (int i = 0; i < 3; ++i) QCOMPARE(chat.ListBox2->item(i)->checkState(), Qt::Unchecked);
}

void TestChatTab::deleteAllByTab_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("question");  // empty: no question on that tab
    QTest::addColumn<QString>("cleared");   // the list that empties on Yes
    // Tabs 0 to 3 are chat, thumbnails, favorites and history. Each question ends in a space, and
    // tabs 4 and 5 ask nothing.
    QTest::newRow("chat") << 0 << "Do You Want to Delete All Pictures On List? "
                          << "ListBox1";
    QTest::newRow("thumbnails") << 1 << "Do You Want to Delete All Thumbnails? "
                                << "ListBox4";
    QTest::newRow("favorites") << 2 << "Do You Want to Delete All Favorites? "
                               << "ListBox5";
    QTest::newRow("history") << 3 << "Do You Want to Delete All History? "
                             << "ListBox6";
    QTest::newRow("cloud") << 4 << ""
                           << "";
    QTest::newRow("e-mail") << 5 << ""
                            << "";
}

void TestChatTab::deleteAllByTab() {
    QFETCH(int, tab);
    QFETCH(QString, question);
    QFETCH(QString, cleared);
    AppFixture f;
    writeTableFile(f.path("Favorites.cds"), TableDefs::favorites(),
                   {{{"FileName", "a"}}, {{"FileName", "b"}}});
    writeTableFile(f.path("History.cds"), TableDefs::history(),
                   {{{"FileName", "a"}}, {{"SentRecvd", "S"}}});
    f.startAndShow();
    TVestrel1& m = f.main();
    ChatTab& chat = *m.chatTab;
    // Every list gets at least one row, so the test can see which list empties.
    chat.setPreview(writePicture(f.path("p.png")), "p.png - Bob");
    chat.addPictureLogLine("p.png - Bob - Received");
    chat.addFileRow("/d/a", "To Send");
    m.thumbnails->AddThumbNail("p.png");
    m.TabControl1->setCurrentIndex(tab);
    const QMap<QString, QListWidget*> lists = {
        {"ListBox1", chat.ListBox1},          {"ListBox2", chat.ListBox2},
        {"ListBox3", chat.ListBox3},          {"ListBox4", m.thumbnails->ListBox4},
        {"ListBox5", m.favHistory->ListBox5}, {"ListBox6", m.favHistory->ListBox6}};
    // The lambda takes a snapshot of the row count of each list, keyed by its name.
    const auto counts = [&] {
        QMap<QString, int> result;
        for (auto it = lists.begin(); it != lists.end(); ++it)
            result.insert(it.key(), it.value()->count());
        return result;
    };
    const QMap<QString, int> before = counts();

    chat.ClrAllBtnClick();  // answered No
    QCOMPARE(counts(), before);
    QCOMPARE(f.dialogs.textsOf("askYesNo"),
             question.isEmpty() ? QStringList() : QStringList(question));

    f.dialogs.answers.enqueue(true);
    chat.ClrAllBtnClick();
    QMap<QString, int> expected = before;
    // Only the current tab's list empties. On the chat tab the log empties, yet the preview
    // picture stays.
    if (!cleared.isEmpty()) expected[cleared] = 0;
    QCOMPARE(counts(), expected);
    // The tables lose their rows in memory only for the favorites and history tabs.
    QCOMPARE(m.ClientDataSet3.recordCount(), cleared == "ListBox5" ? 0 : 2);
    QCOMPARE(m.ClientDataSet4.recordCount(), cleared == "ListBox6" ? 0 : 2);
    QVERIFY(!chat.Image1->picture().isNull());
    // Nothing is written until the table is next saved or closed.
    QCOMPARE(idsInFile(f.path("Favorites.cds"), TableDefs::favorites()).size(), 2);
    QCOMPARE(idsInFile(f.path("History.cds"), TableDefs::history()).size(), 2);
    // Stopping the fixture closes the tables, and that writes the deletions to disk.
    f.stop();
    QCOMPARE(idsInFile(f.path("Favorites.cds"), TableDefs::favorites()).size(),
             cleared == "ListBox5" ? 0 : 2);
    QCOMPARE(idsInFile(f.path("History.cds"), TableDefs::history()).size(),
             cleared == "ListBox6" ? 0 : 2);
}

void TestChatTab::deleteAllReachesTheFileWithTheNextSave() {
    AppFixture f;
    writeTableFile(f.path("History.cds"), TableDefs::history(),
                   {{{"FileName", "a"}}, {{"FileName", "b"}}});
    f.startAndShow();
    TVestrel1& m = f.main();
    m.TabControl1->setCurrentWidget(m.TabHistory);
    f.dialogs.answers.enqueue(true);
    // Button16 is the history tab's delete-all, answered Yes here. The file keeps its two rows
    // until the next save.
    m.favHistory->Button16->click();
    QCOMPARE(idsInFile(f.path("History.cds"), TableDefs::history()).size(), 2);
    m.WKFILENAME = "/d/c.txt";
    // Adding a history row saves the table, so the file now holds only the new row.
    m.favHistory->AddToHistoryFile("S");
    QCOMPARE(idsInFile(f.path("History.cds"), TableDefs::history()).size(), 1);
    // The new row's number is 3, following the two deleted rows instead of restarting.
    QVERIFY2(m.favHistory->ListBox6->item(0)->text().endsWith(" - 3"),
             qPrintable(m.favHistory->ListBox6->item(0)->text()));
}

void TestChatTab::conversationDeleteKey_data() {
    QTest::addColumn<int>("from");  // -1: nothing selected
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("left");
    // In "Hello there\nAnn:\nhi", 6 to 11 selects "there", and 6 to 16 selects "there\nAnn:".
    QTest::newRow("nothing selected") << -1 << -1 << "";
    QTest::newRow("a word") << 6 << 11 << "there";
    QTest::newRow("across lines") << 6 << 16 << "there\nAnn:";
}

void TestChatTab::conversationDeleteKey() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, left);
    AppFixture f;
    f.startAndShow();
    QPlainTextEdit* memo = f.main().Memo1;
    memo->setPlainText("Hello there\nAnn:\nhi");
    if (from >= 0) {
        QTextCursor cursor = memo->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        memo->setTextCursor(cursor);
    }
    QTest::keyClick(memo, Qt::Key_A);  // other keys are the memo's (read-only: no change)
    QCOMPARE(memo->toPlainText(), QStringLiteral("Hello there\nAnn:\nhi"));
    // Delete keeps only the selected text in the memo, and with nothing selected it empties the
    // memo.
    QTest::keyClick(memo, Qt::Key_Delete);
    QCOMPARE(memo->toPlainText(), left);
}

void TestChatTab::previewDoubleClickShowsTheLastLogLine() {
    AppFixture f;
    f.startAndShow();
    ChatTab& chat = *f.main().chatTab;
    TPhotoFm1& photo = *f.app->PhotoFm1;
    chat.setPreview(writePicture(f.path("p.png"), Qt::blue, QSize(8, 6)), "p.png - Ann");
    chat.Image1DblClick();  // empty log: nothing
    QVERIFY(!photo.isVisible());
    chat.addPictureLogLine("first - Bob - Received");
    chat.addPictureLogLine("second - Bob - Received");
    // The photo window shows the preview picture, titled with the last log line.
    QTest::mouseDClick(chat.Image1, Qt::LeftButton);
    QVERIFY(photo.isVisible());
    QCOMPARE(photo.windowTitle(), QStringLiteral("second - Bob - Received"));
    QCOMPARE(photo.Image1->picture().size(), QSize(8, 6));
    // The window holds a copy: a new preview leaves it as it was.
    chat.setPreview(QImage(3, 3, QImage::Format_RGB32), "x - y");
    QCOMPARE(photo.Image1->picture().size(), QSize(8, 6));
}

void TestChatTab::thumbnails() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    ChatTab& chat = *m.chatTab;
    ThumbnailsTab& thumbs = *m.thumbnails;
    TPhotoFm1& photo = *f.app->PhotoFm1;
    thumbs.AddThumbNail("nothing.png");  // empty preview: no thumbnail
    QCOMPARE(thumbs.ListBox4->count(), 0);

    chat.setPreview(writePicture(f.path("big.png"), Qt::green, QSize(300, 200)), "big.png - Bob");
    thumbs.AddThumbNail("big.png");
    chat.setPreview(writePicture(f.path("nameless.png"), Qt::red, QSize(20, 20)), "x - Bob");
    // A thumbnail is added even with an empty name.
    thumbs.AddThumbNail(QString());
    QCOMPARE(thumbs.ListBox4->count(), 2);
    QCOMPARE(thumbs.ListBox4->item(0)->text(), QStringLiteral("big.png"));

    // The picture is cleared but a tag is set, to show that a double-click restores the picture
    // and leaves the tag.
    chat.setPreview(QImage(), "kept - tag");
    thumbs.ListBox4DblClick();  // none highlighted: nothing
    QVERIFY(chat.Image1->picture().isNull());

    thumbs.ListBox4->setCurrentRow(0);
    thumbs.ListBox4DblClick();
    QCOMPARE(chat.Image1->picture().size(),
             QSize(300, 200));  // the whole picture, not the thumbnail
    QCOMPARE(chat.Image1->tagText(), QStringLiteral("kept - tag"));
    QVERIFY(photo.isVisible());
    QCOMPARE(photo.windowTitle(), QStringLiteral("big.png"));

    // The window is hidden first, so the next step shows whether a nameless thumbnail opens it.
    photo.hide();
    thumbs.ListBox4->setCurrentRow(1);
    thumbs.ListBox4DblClick();  // no name: filled, not shown
    QCOMPARE(photo.Image1->picture().size(), QSize(20, 20));
    // A nameless thumbnail fills the window but leaves its title and keeps it hidden.
    QCOMPARE(photo.windowTitle(), QStringLiteral("big.png"));
    QVERIFY(!photo.isVisible());
}

void TestChatTab::thumbnailSaveRecordsItsOwnTag() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    ThumbnailsTab& thumbs = *m.thumbnails;
    QVERIFY(thumbs.Button13->isEnabled());
    m.chatTab->setPreview(writePicture(f.path("in.png"), Qt::green, QSize(30, 20)),
                          "beach.jpg - Ann");
    thumbs.AddThumbNail("beach.jpg");
    // The preview is replaced, so the save must use the thumbnail's own picture and tag.
    m.chatTab->setPreview(writePicture(f.path("in2.png")), "other.jpg - Bob");

    f.dialogs.pathResults.enqueue(f.path("t.png"));
    // The queued path is not taken here, which leaves it for the save after the next highlight.
    thumbs.SaveBtnClick();  // none highlighted: nothing
    QCOMPARE(f.dialogs.textsOf("saveFile").size(), 0);

    thumbs.ListBox4->setCurrentRow(0);
    thumbs.Button13->click();
    // The saved file has the full picture's size, not a scaled thumbnail.
    QCOMPARE(QImage(f.path("t.png")).size(), QSize(30, 20));
    QCOMPARE(m.ClientDataSet3.recordCount(), 0);
    // A thumbnail save adds a history row from the thumbnail's tag, and no favorite.
    QCOMPARE(m.ClientDataSet4.recordCount(), 1);
    QCOMPARE(m.ClientDataSet4.asString("FileName"), QStringLiteral("beach.jpg"));
    QCOMPARE(m.ClientDataSet4.asString("RemoteUser"), QStringLiteral("Ann"));
    QCOMPARE(m.ClientDataSet4.asString("SentRecvd"), QStringLiteral("R"));
}

QTEST_MAIN(TestChatTab)
#include "tst_chat_tab.moc"
