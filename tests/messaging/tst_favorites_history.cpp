/*
 * Exercises the favorites and history lists of FavoritesHistory against their tables and files,
 * using an AppFixture that runs the program in a scratch folder. Each test either writes table
 * files before start-up or adds rows through the program. It then drives the list widgets and
 * their key and double-click handlers, and compares list text, row ids in memory and row ids on
 * disk. Confirmation dialogs take their answers from f.dialogs.answers in queue order, so a test
 * queues one answer for each question it expects. StoredList lets the deletion tests run the same
 * steps on either list.
 */
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QtTest>

#include "app/PhotoFm.h"
#include "app/TabPage.h"
#include "messaging/ChatTab.h"
#include "messaging/FavoritesHistory.h"
#include "messaging/PictureBox.h"
#include "platform/dataset/DataSet.h"
#include "tables/TableDefs.h"
#include "tests/messaging/TestFiles.h"
#include "harness/AppFixture.h"

namespace {

using Row = QMap<QString, QVariant>;

// Builds a favorites row whose path is the name under /f/ and whose date is the single letter d,
// so expected lines can be written out by hand: favorite("b") with id 2 lists as b - /f/b - d - 2.
Row favorite(const QString& name) {
    return {{"FileName", name}, {"FilePath", "/f/" + name}, {"DateCreated", "d"}};
}

// The list, its table, its file and its Delete key, for the two tabs alike.
struct StoredList {
    QListWidget* list;
    DataSet* table;
    QString file;
    FieldDefs fields;
    // Calls the list's own Delete-key handler directly, with no key event, so callers set the
    // current row first, as the handler needs a highlighted row.
    std::function<void()> deleteKey;
};

// Picks the history list, table, file and field set when history is true, and the favorites ones
// otherwise. The Delete lambda captures the FavoritesHistory by reference, so a StoredList is only
// usable while the fixture that owns the main window is alive.
StoredList storedList(AppFixture& f, bool history) {
    TVestrel1& m = f.main();
    FavoritesHistory& fh = *m.favHistory;
    if (history)
        return {fh.ListBox6, &m.ClientDataSet4, f.path("History.cds"), TableDefs::history(),
                [&fh] { fh.ListBox6KeyDown(); }};
    return {fh.ListBox5, &m.ClientDataSet3, f.path("Favorites.cds"), TableDefs::favorites(),
            [&fh] { fh.ListBox5KeyDown(); }};
}

// Writes three rows to the chosen table file before start-up, giving them ids 1, 2 and 3. The
// first name contains the list's own separator " - " and must still be listed, asked about and
// deleted as one row.
void seedThreeRows(AppFixture& f, bool history) {
    if (history) {
        writeTableFile(f.path("History.cds"), TableDefs::history(),
                       {{{"FileName", "a - 1.txt"}, {"SentRecvd", "S"}},
                        {{"FileName", "b"}},
                        {{"FileName", "c"}}});
    } else {
        writeTableFile(f.path("Favorites.cds"), TableDefs::favorites(),
                       {favorite("a - 1.txt"), favorite("b"), favorite("c")});
    }
}

}  // namespace

class TestFavoritesHistory : public QObject {
    Q_OBJECT
private slots:
    void listsAreFilledAtStart();
    void deleteWalk_data();
    void deleteWalk();
    void deleteKeyNeedsAHighlightedRow_data();
    void deleteKeyNeedsAHighlightedRow();
    void newRowAfterDeletionGetsItsOwnId();
    void deletionsReachTheFileAtClose();
    void historyWriter_data();
    void historyWriter();
    void doubleClickOpensByKind();
    void doubleClickOnAMissingFileKeepsTheRow();
    void tenThousandHistoryRowsAreAllListed();
};

// Checks the lines built at start-up from both files. Favorites read name - path - date - id, and
// history adds the direction word and remote user before the date. Every item starts unchecked,
// and each keeps its path under PathRole as well as in its text.
void TestFavoritesHistory::listsAreFilledAtStart() {
    AppFixture f;
    writeTableFile(f.path("Favorites.cds"), TableDefs::favorites(),
                   {favorite("a.txt"), favorite("b.png")});
    writeTableFile(f.path("History.cds"), TableDefs::history(),
                   {{{"FileName", "a.txt"},
                     {"FilePath", "/f/a.txt"},
                     {"SentRecvd", "S"},
                     {"RemoteUser", "Bob"},
                     {"DateCreated", "d1"}},
                    {{"FileName", "b.txt"},
                     {"FilePath", "/f/b.txt"},
                     {"SentRecvd", "R"},
                     {"RemoteUser", "Ann"},
                     {"DateCreated", "d2"}},
                    {{"FileName", "c.txt"},
                     {"FilePath", "/f/c.txt"},
                     {"SentRecvd", "?"},
                     {"RemoteUser", "Cy"},
                     {"DateCreated", "d3"}}});
    f.start();
    FavoritesHistory& fh = *f.main().favHistory;
    QCOMPARE(lines(fh.ListBox5),
             QStringList({"a.txt - /f/a.txt - d - 1", "b.png - /f/b.png - d - 2"}));
    // SentRecvd S reads Sent, while both R and the unknown ? read Received.
    QCOMPARE(lines(fh.ListBox6), QStringList({"a.txt - /f/a.txt - Sent - Bob - d1 - 1",
                                              "b.txt - /f/b.txt - Received - Ann - d2 - 2",
                                              "c.txt - /f/c.txt - Received - Cy - d3 - 3"}));
    QCOMPARE(fh.ListBox6->item(1)->data(FavoritesHistory::PathRole).toString(),
             QStringLiteral("/f/b.txt"));
    QCOMPARE(fh.ListBox5->item(0)->checkState(), Qt::Unchecked);
}

void TestFavoritesHistory::deleteWalk_data() {
    QTest::addColumn<bool>("history");
    QTest::newRow("favorites") << false;
    QTest::newRow("history") << true;
}

// Walks the checked lines in list order with one Yes/No question each, and shows what a No does
// partway through a walk.
void TestFavoritesHistory::deleteWalk() {
    QFETCH(bool, history);
    AppFixture f;
    seedThreeRows(f, history);
    f.startAndShow();
    StoredList s = storedList(f, history);
    const QStringList start = lines(s.list);
    s.list->item(0)->setCheckState(Qt::Checked);
    s.list->item(1)->setCheckState(Qt::Checked);
    // The highlighted row is the unchecked third line. The walk deletes checked lines, so the
    // highlight only has to exist.
    s.list->setCurrentRow(2);

    // Yes to the first, No to the second: only the first row goes, and its line
    // stays listed because No ends the walk before the rebuild.
    f.dialogs.answers << true << false;
    s.deleteKey();
    QCOMPARE(f.dialogs.textsOf("askYesNo"),
             QStringList({"Do You Want to Delete - " + start[0] + " ?",
                          "Do You Want to Delete - " + start[1] + " ?"}));
    QCOMPARE(ids(*s.table), QList<qint64>({2, 3}));
    QCOMPARE(lines(s.list), start);

    // A second walk asks about the stale line again, finds no row for it, and its
    // rebuild drops the line.
    f.dialogs.shown.clear();
    f.dialogs.answers << true << true;
    // Both lines are still checked because the list was not rebuilt, so two questions come again.
    // Yes to the stale first line finds no row and deletes nothing; Yes to the second removes id
    // 2.
    s.deleteKey();
    QCOMPARE(f.dialogs.textsOf("askYesNo").size(), 2);
    QCOMPARE(ids(*s.table), QList<qint64>({3}));
    // After the rebuild the one remaining line still ends in - 3, so the trailing number is the
    // row id, not the line's position.
    QCOMPARE(lines(s.list), QStringList(start[2]));
    QCOMPARE(s.list->item(0)->checkState(), Qt::Unchecked);
}

void TestFavoritesHistory::deleteKeyNeedsAHighlightedRow_data() { deleteWalk_data(); }

// Sends real key events to the focused list. With a line checked but no current row, Delete asks
// nothing and deletes nothing, and the queued Yes is left over for the later Delete.
void TestFavoritesHistory::deleteKeyNeedsAHighlightedRow() {
    QFETCH(bool, history);
    AppFixture f;
    seedThreeRows(f, history);
    f.startAndShow();
    StoredList s = storedList(f, history);
    s.list->item(0)->setCheckState(Qt::Checked);
    f.dialogs.answers << true;
    s.list->setFocus();
    QTest::keyClick(s.list, Qt::Key_Delete);
    QCOMPARE(f.dialogs.textsOf("askYesNo").size(), 0);
    QCOMPARE(s.table->recordCount(), 3);

    s.list->setCurrentRow(1);
    QTest::keyClick(s.list, Qt::Key_Backspace);  // only the Delete key acts
    QCOMPARE(f.dialogs.textsOf("askYesNo").size(), 0);
    // With row 1 highlighted, the single question takes the leftover Yes, and one row leaves both
    // the table and the rebuilt list.
    QTest::keyClick(s.list, Qt::Key_Delete);
    QCOMPARE(s.table->recordCount(), 2);
    QCOMPARE(s.list->count(), 2);
}

// Shows that a new id does not come from the row count. After id 2 is deleted from ids 1 to 3, a
// favorite added through the chat tab gets id 4, where count plus one would have produced a second
// id 3.
void TestFavoritesHistory::newRowAfterDeletionGetsItsOwnId() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    FavoritesHistory& fh = *m.favHistory;
    for (const char* path : {"/f/1.txt", "/f/2.txt", "/f/3.txt"}) {
        // AddToFavoritesFile takes its path from WKFILENAME3, which is set before each call.
        m.WKFILENAME3 = QString::fromLatin1(path);
        fh.AddToFavoritesFile();
    }
    fh.LoadFavorites();
    fh.ListBox5->item(1)->setCheckState(Qt::Checked);
    fh.ListBox5->setCurrentRow(1);
    f.dialogs.answers << true;
    fh.ListBox5KeyDown();
    QCOMPARE(ids(m.ClientDataSet3), QList<qint64>({1, 3}));

    m.chatTab->addFileRow("/f/4.txt", "To Send");
    m.chatTab->ListBox2->item(0)->setCheckState(Qt::Checked);
    m.chatTab->ListBox2->setCurrentRow(0);
    // The favorite button adds the chat file row that is both checked and highlighted.
    m.chatTab->FavoriteBtnClick();
    QCOMPARE(ids(m.ClientDataSet3), QList<qint64>({1, 3, 4}));
    QVERIFY2(fh.ListBox5->item(2)->text().endsWith(" - 4"),
             qPrintable(fh.ListBox5->item(2)->text()));

    // The Delete key on that line removes exactly that favorite.
    fh.ListBox5->item(2)->setCheckState(Qt::Checked);
    fh.ListBox5->setCurrentRow(2);
    f.dialogs.answers << true;
    fh.ListBox5KeyDown();
    QCOMPARE(ids(m.ClientDataSet3), QList<qint64>({1, 3}));
    // The file already lacks id 2 but still holds id 4. It matches the table as it stood after the
    // addition, and the later deletion is not written until close, as the next test shows.
    QCOMPARE(idsInFile(f.path("Favorites.cds"), TableDefs::favorites()), QList<qint64>({1, 3, 4}));
}

void TestFavoritesHistory::deletionsReachTheFileAtClose() {
    AppFixture f;
    seedThreeRows(f, true);
    f.startAndShow();
    StoredList s = storedList(f, true);
    s.list->item(1)->setCheckState(Qt::Checked);
    s.list->setCurrentRow(1);
    f.dialogs.answers << true;
    s.deleteKey();
    // A confirmed deletion changes only the table in memory; the history file keeps all three ids
    // until the fixture stops the program.
    QCOMPARE(idsInFile(s.file, s.fields), QList<qint64>({1, 2, 3}));
    f.stop();
    QCOMPARE(idsInFile(s.file, s.fields), QList<qint64>({1, 3}));
}

void TestFavoritesHistory::historyWriter_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("handedOver");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");  // <files>: the received-files folder
    QTest::addColumn<QString>("word");
    // A sent file keeps its full path as given, and only the last path part becomes the name.
    QTest::newRow("sent file") << "S"
                               << "/home/ann/report.pdf"
                               << "report.pdf"
                               << "/home/ann/report.pdf"
                               << "Sent";
    // A received name is kept as handed over and placed in the received-files folder. The expected
    // path is SENDFILE_PATH followed directly by the name.
    QTest::newRow("received, numbered name") << "R"
                                             << "report.pdf@2"
                                             << "report.pdf@2"
                                             << "<files>report.pdf@2"
                                             << "Received";
    // A received full path loses its folder: beach.jpg is stored under the received-files folder,
    // not under /elsewhere.
    QTest::newRow("received, full path handed over") << "R"
                                                     << "/elsewhere/beach.jpg"
                                                     << "beach.jpg"
                                                     << "<files>beach.jpg"
                                                     << "Received";
}

void TestFavoritesHistory::historyWriter() {
    QFETCH(QString, kind);
    QFETCH(QString, handedOver);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, word);
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    path.replace("<files>", m.SENDFILE_PATH);
    m.WKFILENAME = handedOver;
    m.WKREMOTE_USER = "Bob 42";
    // AddToHistoryFile reads WKFILENAME and WKREMOTE_USER and rewrites WKFILENAME to the stored
    // path. It leaves the new row current in ClientDataSet4, lists it and writes the file.
    m.favHistory->AddToHistoryFile(kind);
    QCOMPARE(m.WKFILENAME, path);
    DataSet& t = m.ClientDataSet4;
    QCOMPARE(t.asString("FileName"), name);
    QCOMPARE(t.asString("FilePath"), path);
    QCOMPARE(t.asString("SentRecvd"), kind);
    QCOMPARE(t.asString("RemoteUser"), QStringLiteral("Bob 42"));
    const QString line = m.favHistory->ListBox6->item(0)->text();
    // The date is read back from the row because the writer sets it at run time.
    QCOMPARE(line, name + " - " + path + " - " + word + " - Bob 42 - " + t.asString("DateCreated") +
                       " - 1");
    QCOMPARE(m.favHistory->ListBox6->item(0)->data(FavoritesHistory::PathRole).toString(), path);
    // Unlike a deletion, an added history row is on disk at once, as id 1.
    QCOMPARE(idsInFile(f.path("History.cds"), TableDefs::history()), QList<qint64>({1}));
}

void TestFavoritesHistory::doubleClickOpensByKind() {
    AppFixture f;
    // The number given to startAndShow reappears at the end of the preview's tag text, here as -
    // 57.
    f.startAndShow(57);
    TVestrel1& m = f.main();
    FavoritesHistory& fh = *m.favHistory;
    TPhotoFm1& photo = *f.app->PhotoFm1;
    const QString picture = f.path("Files/p.png");
    writePicture(picture, Qt::red, QSize(12, 9));
    writeBytes(f.path("Files/n.txt"), "note text");
    // Each file goes into both history and favorites, so row 0 of each list is the picture and row
    // 1 is the text file.
    for (const QString& p : {picture, f.path("Files/n.txt")}) {
        m.WKFILENAME = p;
        fh.AddToHistoryFile("S");
        m.WKFILENAME3 = p;
        fh.AddToFavoritesFile();
    }
    fh.LoadFavorites();

    m.TabControl1->setCurrentWidget(m.TabHistory);
    fh.ListBox6->setCurrentRow(0);
    // A history double-click on a picture fills the chat preview and switches to the chat tab. It
    // also shows the photo window, titled with the path.
    fh.ListBox6DblClick();
    QCOMPARE(m.chatTab->Image1->picture().size(), QSize(12, 9));
    QCOMPARE(m.chatTab->Image1->tagText(), picture + " - 57");
    QCOMPARE(m.TabControl1->currentWidget(), static_cast<QWidget*>(m.TabChat));
    QVERIFY(photo.isVisible());
    QCOMPARE(photo.windowTitle(), picture);

    // The photo window is hidden first, so the favorites check below can tell whether it was
    // opened again.
    photo.hide();
    fh.ListBox5->setCurrentRow(0);
    fh.ListBox5DblClick();  // favorites: the preview only
    QVERIFY(!photo.isVisible());

    fh.ListBox6->setCurrentRow(1);
    fh.ListBox6DblClick();  // text: the conversation box, no photo window
    QCOMPARE(m.Memo1->toPlainText(), QStringLiteral("note text"));
    QVERIFY(!photo.isVisible());
}

void TestFavoritesHistory::doubleClickOnAMissingFileKeepsTheRow() {
    AppFixture f;
    writeTableFile(
        f.path("History.cds"), TableDefs::history(),
        {{{"FileName", "gone.png"}, {"FilePath", "/no/such/gone.png"}, {"SentRecvd", "R"}}});
    f.startAndShow();
    FavoritesHistory& fh = *f.main().favHistory;
    fh.ListBox6->setCurrentRow(0);
    fh.ListBox6DblClick();
    // A history line whose file is gone gives one warning naming the path. The photo window stays
    // hidden, and the row stays in both the list and the table.
    QCOMPARE(f.dialogs.textsOf("warning").size(), 1);
    QVERIFY2(f.dialogs.textsOf("warning")[0].contains("/no/such/gone.png"),
             qPrintable(f.dialogs.textsOf("warning")[0]));
    QVERIFY(!f.app->PhotoFm1->isVisible());
    QCOMPARE(fh.ListBox6->count(), 1);
    QCOMPARE(f.main().ClientDataSet4.recordCount(), 1);
}

// How long listing them takes is measured by bench_tables.
void TestFavoritesHistory::tenThousandHistoryRowsAreAllListed() {
    AppFixture f;
    {
        // Builds the file directly with DataSet, inside its own scope, so this table object is
        // destroyed before the program opens the same file.
        DataSet table(TableDefs::history());
        table.setFileName(f.path("History.cds"));
        table.createDataSet();
        for (int i = 0; i < 10000; ++i) {
            table.append();
            table.setValue("FileName", QStringLiteral("holiday-%1.jpg").arg(i));
            table.setValue("FilePath", QStringLiteral("/home/ann/Files/holiday-%1.jpg").arg(i));
            table.setValue("SentRecvd", i % 2 ? "S" : "R");
            table.setValue("RemoteUser", "Bob 42");
            table.setValue("DateCreated", "14/12/2026 10:00:00");
            table.post();
        }
        table.saveToFile();
    }
    f.startAndShow();
    FavoritesHistory& fh = *f.main().favHistory;
    QCOMPARE(fh.ListBox6->count(), 10000);
    // The last line ends in - 10000, the id of the last of the ten thousand rows, since ids count
    // from 1.
    QVERIFY(fh.ListBox6->item(9999)->text().endsWith(" - 10000"));
    fh.LoadHistory();  // again: the list is filled afresh, not added to
    QCOMPARE(fh.ListBox6->count(), 10000);
}

QTEST_MAIN(TestFavoritesHistory)
#include "tst_favorites_history.moc"
