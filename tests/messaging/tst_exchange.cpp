// Two complete copies in one process exchange text, pictures, files and accounts.
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>
#include <functional>
#include <sys/stat.h>

#include "app/AppError.h"
#include "messaging/ChatTab.h"
#include "messaging/FavoritesHistory.h"
#include "messaging/Peers.h"
#include "messaging/PictureBox.h"
#include "messaging/ResourceFormat.h"
#include "messaging/Sending.h"
#include "messaging/ThumbnailsTab.h"
#include "platform/lan/LanAppProfile.h"
#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/messaging/TestFiles.h"
#include "harness/AppFixture.h"
#include "harness/SystemCallWatch.h"

namespace {

// Upper bound in milliseconds for each QTRY_*_WITH_TIMEOUT wait; those macros return as soon as
// their condition holds, so the full wait is spent only when a check fails.
constexpr int kWait = 10000;

// Two copies that list each other; `from` sends to `to`.
struct Pair {
    // toFolder: the receiving copy's received-files folder, when not its default one.
    explicit Pair(const QString& fromUser = "Ann", const QString& toUser = "Bob", const QString& toFolder = {}) {
        // One free UDP port goes into the loopback LAN settings of both copies, and all settings
        // are written before either copy starts below.
        const quint16 port = lantest::freeUdpPort();
        // ByPassList is true for both copies; blockList overrides the receiving copy's
        // BYPASSLIST_FLG after start to bring its block list into play.
        for (auto [f, user] : {std::pair{&from, fromUser}, std::pair{&to, toUser}}) {
            f->writeLoopbackLanSettings(port);
            QMap<QString, QVariant> options{{"LocalUser", user}, {"ByPassList", true}};
            // SaveFileFldr is written only for the receiving copy and only when a folder is given;
            // an empty toFolder leaves that copy on its default folder.
            if (f == &to && !toFolder.isEmpty()) options.insert("SaveFileFldr", toFolder);
            writeTableFile(f->path("Options.cds"), TableDefs::options(), {options});
        }
        from.startAndShow(1);
        to.startAndShow(2);
    }
    // True once each copy shows exactly one peer in CMBUSERS and the sending copy reports a
    // connection; every test waits on this before its first send, since only `from` sends.
    bool listed() const {
        return from.main().peers->CMBUSERS->count() == 1 && to.main().peers->CMBUSERS->count() == 1 &&
               from.main().WKConnected;
    }
    // Members are destroyed in reverse order, so `to` goes down before `from`.
    AppFixture from;
    AppFixture to;
};

// Calls `seen` each time `watched` gets an event of the given type.
class EventWatcher : public QObject {
public:
    // The filter stays on `watched` for the watcher's lifetime, so the watcher must be created
    // before the events it should see.
    EventWatcher(QObject* watched, QEvent::Type type, std::function<void()> seen)
        : type_(type), seen_(std::move(seen)) {
        watched->installEventFilter(this);
    }

protected:
    // Returning false lets every event go on to the watched object; the callback only observes.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) seen_();
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> seen_;
};

// Makes any missing parent folders first and returns the path, so calls can sit inside the path
// lists handed to sendFiles.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    writeBytes(path, bytes);
    return path;
}

// An unreadable or absent file yields "<missing>" rather than empty bytes, so a QCOMPARE against
// expected content fails with a readable value instead of passing on an empty expectation.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Each path becomes a checked row with status "To Send", row 0 is selected, then one click sends
// them all; ListBox3 later holds each row's status, which tests read back, and the click may throw
// AppError.
void sendFiles(TVestrel1& m, const QStringList& paths) {
    ChatTab& chat = *m.chatTab;
    for (const QString& path : paths) {
        const int row = chat.addFileRow(path, "To Send");
        chat.ListBox2->item(row)->setCheckState(Qt::Checked);
    }
    chat.ListBox2->setCurrentRow(0);
    m.sending->SendFileBtnClick();
}

// Walks ClientDataSet4 from its first record to eof and collects one field per record, leaving the
// cursor at the end; an empty list means no history row.
QStringList history(TVestrel1& m, const QString& field) {
    QStringList values;
    DataSet& t = m.ClientDataSet4;
    for (t.first(); !t.eof(); t.next()) values << t.asString(field);
    return values;
}

// The text goes into Memo2 and is sent by the same click a user would make.
void sendText(TVestrel1& m, const QString& text) {
    m.chatTab->Memo2->setPlainText(text);
    m.sending->SendMsgBtnClick();
}

}  // namespace

// QtTest runs each private slot as a test, and a *_data slot feeds one run per row to the slot of
// the same name.
class TestExchange : public QObject {
    Q_OBJECT
private slots:
    // Called by QtTest before each test function and each data row, so an unisolated run skips
    // every test.
    void init() { LAN_SKIP_UNLESS_ISOLATED(); }
    void text();
    void picture();
    void filesOfOneName();
    void senderNames_data();
    void senderNames();
    void blockList_data();
    void blockList();
    void receivedProblemsGoToTheStatusBar_data();
    void receivedProblemsGoToTheStatusBar();
    void refusalForWantOfSpaceGoesToTheStatusBar();
    void failedSendsAreNotRecordedAsSent();
    void fileIntoAFolderSharedWithAnotherCopy_data();
    void fileIntoAFolderSharedWithAnotherCopy();
    void fileThatCannotBeLockedIsNotStored();
    void inputDuringASendIsDropped();
    void soundOnlyForAnExistingFile();
    void accountTransfer();
    void sendingToACopyThatWentAway();
};

void TestExchange::text() {
    Pair p;
    // Sending before both copies list each other would have no target.
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& bob = p.to.main();
    // A final line break ends the last line and adds no empty one.
    sendText(p.from.main(), "hi\nthere\n");
    // The conversation starts with its one empty line: the sender's heading follows it.
    QTRY_COMPARE_WITH_TIMEOUT(bob.Memo1->toPlainText(), "\nAnn:\nhi\nthere", kWait);
    // The sender's edit box keeps what was sent, its own conversation stays empty, and plain text
    // leaves no history row.
    QCOMPARE(p.from.main().chatTab->Memo2->toPlainText(), "hi\nthere\n");
    QVERIFY(p.from.main().Memo1->toPlainText().isEmpty());
    QVERIFY(history(p.from.main(), "ID").isEmpty());

    // Emptied by the Delete key: the next message comes without a heading.
    bob.chatTab->Memo1KeyDown();
    // After Memo1KeyDown empties Bob's conversation, the first message arrives bare; the next one
    // gets a line break and the "Ann:" heading, giving "Grüße\nAnn:\nagain".
    sendText(p.from.main(), QStringLiteral("Grüße"));
    QTRY_COMPARE_WITH_TIMEOUT(bob.Memo1->toPlainText(), QStringLiteral("Grüße"), kWait);
    sendText(p.from.main(), "again");
    QTRY_COMPARE_WITH_TIMEOUT(bob.Memo1->toPlainText(), QStringLiteral("Grüße\nAnn:\nagain"), kWait);
}

void TestExchange::picture() {
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& ann = p.from.main();
    TVestrel1& bob = p.to.main();
    // A 40 by 30 image filled with one colour lets the receiver check both size and a pixel after
    // the transfer.
    QImage beach(40, 30, QImage::Format_RGB32);
    beach.fill(Qt::blue);
    ann.chatTab->setPreview(beach, "beach.jpg - Ann");
    // The full path is set, but the history records only the name "beach.jpg", as checked below.
    ann.WKFILENAME2 = p.from.path("beach.jpg");
    ann.sending->SendImgBtnClick();
    // The sender's log line is the preview tag followed by " - Sent: ", and one history row with
    // SentRecvd "S" is written.
    QVERIFY(ann.chatTab->ListBox1->item(0)->text().startsWith("beach.jpg - Ann - Sent: "));
    QCOMPARE(history(ann, "SentRecvd"), QStringList{"S"});
    QCOMPARE(history(ann, "FileName"), QStringList{"beach.jpg"});

    // The receiver logs the tag and " - Received", shows the picture with its tag and adds one
    // thumbnail.
    QTRY_COMPARE_WITH_TIMEOUT(bob.chatTab->ListBox1->count(), 1, kWait);
    const QString log = bob.chatTab->ListBox1->item(0)->text();
    QVERIFY2(log.startsWith("beach.jpg - Ann - ") && log.endsWith(" - Received"), qPrintable(log));
    QCOMPARE(bob.chatTab->Image1->tagText(), "beach.jpg - Ann");
    QCOMPARE(bob.chatTab->Image1->picture().size(), QSize(40, 30));
    QCOMPARE(bob.chatTab->Image1->picture().pixelColor(5, 5), QColor(Qt::blue));
    QCOMPARE(bob.thumbnails->ListBox4->count(), 1);
    QVERIFY(history(bob, "ID").isEmpty());  // a received picture stays in memory only

    // An empty preview is not sent.
    ann.chatTab->setPreview(QImage(), QString());
    // With an empty preview the click only shows the message dialog, so the sender's log stays at
    // its single earlier line.
    ann.sending->SendImgBtnClick();
    QCOMPARE(p.from.dialogs.textsOf("message"), QStringList{"Please, take a photo before sending"});
    QCOMPARE(ann.chatTab->ListBox1->count(), 1);
}

void TestExchange::filesOfOneName() {
    // Umask 027 clears group write and every bit for others, so a received file created with mode
    // 0666 ends as 0640, owner read-write and group read, which is what the permission check below
    // expects; the guard puts the old umask back even when a QVERIFY returns early.
    const mode_t umaskBefore = ::umask(027);
    const auto restore = qScopeGuard([&] { ::umask(umaskBefore); });
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& ann = p.from.main();
    TVestrel1& bob = p.to.main();
    // A file of the name already in the folder, from an earlier run, is never replaced.
    writeFile(bob.SENDFILE_PATH + "notes.txt", "old notes");
    const QString src = p.from.path("src");
    // Three files named report.pdf from different folders plus a notes.txt whose name already
    // exists on Bob's side.
    sendFiles(ann, {writeFile(src + "/a/report.pdf", "one"), writeFile(src + "/b/report.pdf", "two"),
                    writeFile(src + "/c/report.pdf", "three"), writeFile(src + "/notes.txt", "new notes")});
    // Every row's status in ListBox3 turns to "Sent: ", and each file gets its own "S" history
    // row.
    for (int row = 0; row < 4; ++row) QVERIFY(ann.chatTab->ListBox3->item(row)->text().startsWith("Sent: "));
    QCOMPARE(history(ann, "SentRecvd"), (QStringList{"S", "S", "S", "S"}));

    // Four received rows mean all four files have arrived before their contents are read.
    QTRY_COMPARE_WITH_TIMEOUT(bob.chatTab->ListBox2->count(), 4, kWait);
    // The first report.pdf keeps its name and later ones get "@2" and "@3"; the new notes.txt also
    // gets "@2" since its plain name was taken, so five files end in the folder, which the
    // hidden-inclusive count below checks.
    QCOMPARE(readFile(bob.SENDFILE_PATH + "report.pdf"), "one");
    QCOMPARE(readFile(bob.SENDFILE_PATH + "report.pdf@2"), "two");
    QCOMPARE(readFile(bob.SENDFILE_PATH + "report.pdf@3"), "three");
    QCOMPARE(readFile(bob.SENDFILE_PATH + "notes.txt"), "old notes");
    QCOMPARE(readFile(bob.SENDFILE_PATH + "notes.txt@2"), "new notes");
    // The receiver's history holds the stored names in arrival order, each with "Ann" as
    // RemoteUser, and ListBox2 shows full stored paths.
    QCOMPARE(history(bob, "FileName"), (QStringList{"report.pdf", "report.pdf@2", "report.pdf@3", "notes.txt@2"}));
    QCOMPARE(history(bob, "RemoteUser"), (QStringList{"Ann", "Ann", "Ann", "Ann"}));
    QCOMPARE(bob.chatTab->ListBox2->item(2)->text(), bob.SENDFILE_PATH + "report.pdf@3");
    QVERIFY(bob.chatTab->ListBox3->item(2)->text().startsWith("Received on "));
    // A received file gets the permissions of any new file under the user's umask.
    QCOMPARE(QFileInfo(bob.SENDFILE_PATH + "report.pdf").permissions(),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    // Nothing half-written is left behind.
    QCOMPARE(QDir(bob.SENDFILE_PATH).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

void TestExchange::senderNames_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("from");
    // A hyphen inside the file name must not split it, so the name is stored unchanged.
    QTest::newRow("hyphens in the name") << "Ann" << "2016-06-04.pdf" << "2016-06-04.pdf" << "Ann";
    // Pins how a sender name that holds a hyphen shows in the stored file name and in RemoteUser.
    QTest::newRow("hyphen in the sender") << "Jean-Luc" << "notes.txt" << "notes.txt - Jean" << "uc";
}

void TestExchange::senderNames() {
    QFETCH(QString, sender);
    QFETCH(QString, file);
    QFETCH(QString, stored);
    QFETCH(QString, from);
    // The row's sender becomes the sending copy's LocalUser; the receiver stays "Bob".
    Pair p(sender);
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    sendFiles(p.from.main(), {writeFile(p.from.path(file), "x")});
    TVestrel1& bob = p.to.main();
    QTRY_COMPARE_WITH_TIMEOUT(bob.chatTab->ListBox2->count(), 1, kWait);
    QCOMPARE(readFile(bob.SENDFILE_PATH + stored), "x");
    QCOMPARE(history(bob, "RemoteUser"), QStringList{from});
}

void TestExchange::blockList_data() {
    QTest::addColumn<bool>("userActive");  // the known user's block flag
    QTest::addColumn<bool>("bypass");      // the block list is switched off
    QTest::addColumn<bool>("received");
    // Only a known user flagged UserActive with the block list on is refused; switching the list
    // off or clearing the flag lets both the picture and the file through.
    QTest::newRow("blocked") << true << false << false;
    QTest::newRow("block list off") << true << true << true;
    QTest::newRow("known user, block off") << false << false << true;
}

void TestExchange::blockList() {
    QFETCH(bool, userActive);
    QFETCH(bool, bypass);
    QFETCH(bool, received);
    Pair p;
    TVestrel1& ann = p.from.main();
    TVestrel1& bob = p.to.main();
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    // A user row for "Ann" is appended to Bob's ClientDataSet1 and posted, after the copies list
    // each other.
    DataSet& users = bob.ClientDataSet1;
    users.append();
    users.setValue("UserName", "Ann");
    users.setValue("UserActive", userActive);
    users.post();
    // Overrides the ByPassList option that Pair wrote as true for both copies.
    bob.BYPASSLIST_FLG = bypass;
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);

    // A blocked sender is told so, and does not count the picture or the file as sent.
    const auto failure = [](const std::function<void()>& send) {
        try {
            send();
            return QString();
        } catch (const AppError& e) {
            return QString::fromUtf8(e.what());
        }
    };
    ann.chatTab->setPreview(picture, "red.png - Ann");
    const QStringList failures{failure([&] { ann.sending->SendImgBtnClick(); }),
                               failure([&] { sendFiles(ann, {writeFile(p.from.path("doc.txt"), "doc")}); })};
    for (const QString& message : failures) {
        QVERIFY2(received ? message.isEmpty() : message.contains("the receiver refused it (blocked)"),
                 qPrintable(message));
    }
    // Row 0 of the file list shows NotSentStatus exactly when the file was refused.
    QCOMPARE(ann.chatTab->ListBox3->item(0)->text().startsWith(Sending::NotSentStatus), !received);
    // Two sender history rows, picture and file, when both got through; none when both were
    // refused.
    QCOMPARE(history(ann, "ID").size(), received ? 2 : 0);
    sendText(ann, "marker");  // text is never blocked, and arrives after the others
    QTRY_VERIFY_WITH_TIMEOUT(bob.Memo1->toPlainText().endsWith("marker"), kWait);
    // Each received count is one only when nothing was blocked, and the file exists on disk only
    // then.
    QCOMPARE(bob.chatTab->ListBox1->count(), received ? 1 : 0);
    QCOMPARE(bob.chatTab->ListBox2->count(), received ? 1 : 0);
    QCOMPARE(QFileInfo::exists(bob.SENDFILE_PATH + "doc.txt"), received);
    QCOMPARE(history(bob, "ID").size(), received ? 1 : 0);
}

// Each description is a prefix, "File" or "Photo", then the name and " - Ann"; a stored name drops
// both, as the first row shows.
void TestExchange::receivedProblemsGoToTheStatusBar_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("stored");  // the file kept, or empty
    QTest::addColumn<QString>("status");  // what the status bar says after "From Ann 1: "
    QTest::addColumn<QString>("refusal");  // what the sender is told; empty: it was kept
    // A backslash is kept as part of the name, so the file is stored under "a\b.txt".
    QTest::newRow("backslash kept") << "Filea\\b.txt - Ann" << QByteArray("x") << "a\\b.txt" << "" << "";
    // The tab is shown as "?" in the status text, and the sender is told "unsafe name".
    QTest::newRow("control character") << "Filea\tb.txt - Ann" << QByteArray("x") << ""
                                       << "a file was not stored. The file name \"a?b.txt\" is refused: it holds a "
                                          "control character."
                                       << "unsafe name";
    QTest::newRow("parent folder") << "File.. - Ann" << QByteArray("x") << "" << "would lead outside its folder"
                                   << "unsafe name";
    QTest::newRow("right-to-left override") << QStringLiteral("Fileinvoice\u202Efdp.exe - Ann") << QByteArray("x")
                                            << "" << "reverses the text direction" << "unsafe name";
    // 241 letters make a name one byte over the 240-byte limit the status text names.
    QTest::newRow("too long") << "File" + QString(241, 'n') + " - Ann" << QByteArray("x") << ""
                              << "longer than 240 bytes" << "unsafe name";
    // The bytes are accepted, so the sender hears no refusal, but the receiver reports that the
    // picture could not be shown.
    QTest::newRow("picture that cannot be decoded") << "Photobad.png - Ann" << QByteArray("no picture") << ""
                                                    << "the picture bad.png could not be shown" << "";
}

void TestExchange::receivedProblemsGoToTheStatusBar() {
    QFETCH(QString, description);
    QFETCH(QByteArray, payload);
    QFETCH(QString, stored);
    QFETCH(QString, status);
    QFETCH(QString, refusal);
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& ann = p.from.main();
    TVestrel1& bob = p.to.main();
    // The payload goes straight to sendStream, past the send buttons, so any description can be
    // tried.
    QBuffer stream(&payload);
    stream.open(QIODevice::ReadOnly);
    const LanSendResult result = ann.peers->TetheringAppProfile1->sendStream(*ann.peers->target(), description, stream);
    // kept and refused are always opposite, and reason is empty when the file was kept.
    QCOMPARE(result.kept, refusal.isEmpty());
    QCOMPARE(result.refused, !refusal.isEmpty());
    QCOMPARE(result.reason, refusal);
    // With nothing stored, the status bar carries the row's text after "From Ann 1: " and the
    // folder holds no file, hidden ones included.
    if (stored.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(bob.Label1->text().startsWith("From Ann 1: "), kWait);
        QVERIFY2(bob.Label1->text().contains(status), qPrintable(bob.Label1->text()));
        QCOMPARE(bob.chatTab->ListBox2->count(), 0);
        QCOMPARE(QDir(bob.SENDFILE_PATH).entryList(QDir::Files | QDir::Hidden), QStringList());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(bob.chatTab->ListBox2->count(), 1, kWait);
        QCOMPARE(readFile(bob.SENDFILE_PATH + stored), payload);
    }
    QVERIFY(p.to.dialogs.shown.isEmpty());  // never a dialog on the receiving side
}

void TestExchange::refusalForWantOfSpaceGoesToTheStatusBar() {
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& bob = p.to.main();
    // Bob's target is the profile of Ann's copy, used as the sender of the refusal signal.
    LanRemoteProfile ann = *bob.peers->target();
    // What the LAN layer says when it refused a resource before writing any of it.
    emit bob.peers->TetheringAppProfile1->resourceRefused(ann, "Filebig.iso - Ann", "not enough free space");
    // The name big.iso comes from the description without its "File" prefix and " - Ann".
    QCOMPARE(bob.Label1->text(), "From Ann 1: the file big.iso was not received: not enough free space.");
    QVERIFY(p.to.dialogs.shown.isEmpty());
}

void TestExchange::failedSendsAreNotRecordedAsSent() {
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& ann = p.from.main();
    // The receiver cannot store what arrives: its spool folder is gone.
    QVERIFY(QDir(p.to.path(".incoming")).removeRecursively());

    // The first path is kept to check that the error names it.
    const QString first = writeFile(p.from.path("one.txt"), "1");
    try {
        sendFiles(ann, {first, writeFile(p.from.path("two.txt"), "2")});
        // Reached only if sendFiles returns without throwing.
        QFAIL("a failed file send was taken for a success");
    } catch (const AppError& e) {
        // The message is the file's full path, " was not sent to Bob 2: " and the cause.
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(first + " was not sent to Bob 2: "), e.what());
    }
    QVERIFY(ann.chatTab->ListBox3->item(0)->text().startsWith(Sending::NotSentStatus));
    QCOMPARE(ann.chatTab->ListBox3->item(1)->text(), "To Send");  // the rows after it are not sent

    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ann.chatTab->setPreview(picture, "green.png - Ann");
    // The picture send also throws, so no log line and no history row are written for it.
    QVERIFY_THROWS_EXCEPTION(AppError, ann.sending->SendImgBtnClick());
    QCOMPARE(ann.chatTab->ListBox1->count(), 0);
    QVERIFY(history(ann, "ID").isEmpty());
}

void TestExchange::fileIntoAFolderSharedWithAnotherCopy_data() {
    QTest::addColumn<QString>("parent");  // where the shared folder is made
    QTest::addColumn<bool>("otherFileSystem");  // than the receiving copy's root folder
    QTest::newRow("same file system") << QDir::tempPath() << false;
    // Whether /dev/shm really lies on another device is checked below, and the row skips if not.
    QTest::newRow("another file system") << "/dev/shm" << true;
}

// Two copies with root folders of their own store received files in one folder, perhaps on
// another disk. The other copy starts while a file arrives, as it is flushed to disk under its
// hidden name: its start-up sweep leaves it alone, and the file gets its name.
void TestExchange::fileIntoAFolderSharedWithAnotherCopy() {
    QFETCH(QString, parent);
    QFETCH(bool, otherFileSystem);
    // The XXXXXX template gives a unique folder that is removed when `shared` goes out of scope.
    QTemporaryDir shared(parent + "/vestrel-shared-XXXXXX");
    QVERIFY2(shared.isValid(), qPrintable(shared.errorString()));
    // The trailing slash matters because paths are built by appending a file name to the folder.
    Pair p("Ann", "Bob", shared.path() + "/");
    struct stat root {}, folder {};
    QCOMPARE(::stat(QFile::encodeName(p.to.root()).constData(), &root), 0);
    QCOMPARE(::stat(QFile::encodeName(shared.path()).constData(), &folder), 0);
    // st_dev differs only across file systems; a mismatch with the row's expectation skips instead
    // of testing the wrong case.
    if ((root.st_dev != folder.st_dev) != otherFileSystem) QSKIP("the folder is not on the file system wanted here");
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& ann = p.from.main();
    TVestrel1& bob = p.to.main();

    // A third copy named Cid, set to the same received-files folder, which is not started yet.
    AppFixture cid;
    writeTableFile(cid.path("Options.cds"), TableDefs::options(),
                   {{{"LocalUser", "Cid"}, {"SaveFileFldr", shared.path() + "/"}}});
    // canonicalFilePath resolves symbolic links in the temporary path, so it can be matched
    // against the paths the watch reports.
    const QString sharedPath = QFileInfo(shared.path()).canonicalFilePath();
    // Starts as "not started", so the check below fails if the hook never fired.
    QString cidStart = "not started";
    SystemCallWatch watch;
    // The first sync of a hidden entry in the shared folder starts Cid once; a start-up error is
    // kept in cidStart and checked after the send rather than thrown from inside the hook.
    watch.beforeSync = [&](const QString& path) {
        if (!cid.app && path.startsWith(sharedPath + "/.")) {
            try {
                cid.start();
                cidStart.clear();
            } catch (const std::exception& e) {
                cidStart = QString::fromUtf8(e.what());
            }
        }
    };
    try {
        // Any AppError becomes a test failure carrying its message.
        sendFiles(ann, {writeFile(p.from.path("report.pdf"), "the report")});
    } catch (const AppError& e) {
        QFAIL(e.what());
    }
    QCOMPARE(cidStart, QString());
    QVERIFY(ann.chatTab->ListBox3->item(0)->text().startsWith("Sent: "));
    QCOMPARE(readFile(shared.path() + "/report.pdf"), "the report");
    QCOMPARE(history(bob, "FileName"), QStringList{"report.pdf"});
    // Only report.pdf remains: the hidden name it was written under is gone.
    QCOMPARE(QDir(shared.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.pdf"});
    // Flushed under its hidden name, before the rename; then the folder, after it.
    const QStringList synced = watch.synced.filter(QRegularExpression("^" + QRegularExpression::escape(sharedPath)));
    QCOMPARE(synced.size(), 2);
    QVERIFY2(QRegularExpression("^\\.[0-9a-f]{32}\\.part$").match(QFileInfo(synced[0]).fileName()).hasMatch(),
             qPrintable(synced[0]));
    QCOMPARE(synced[1], sharedPath);
}

// A file whose lock cannot be taken is not stored unlocked: the sender hears that it was not
// stored, and the history names no file.
void TestExchange::fileThatCannotBeLockedIsNotStored() {
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& bob = p.to.main();
    SystemCallWatch watch;
    // Every lock taken under Bob's .incoming folder fails; the trailing slash limits this to paths
    // inside it.
    watch.failLocksUnder = QFileInfo(p.to.path(".incoming")).canonicalFilePath() + "/";
    const QString report = writeFile(p.from.path("report.pdf"), "the report");
    try {
        sendFiles(p.from.main(), {report});
        QFAIL("a file stored without its lock was taken for a success");
    } catch (const AppError& e) {
        // The sender's error says the file could not be written, while Bob's status bar says it
        // could not be stored.
        QVERIFY2(QString::fromUtf8(e.what()).contains("could not be written"), e.what());
    }
    QVERIFY2(bob.Label1->text().contains("the file report.pdf could not be stored"), qPrintable(bob.Label1->text()));
    // No file, hidden or not, is left in Bob's folder and no history row is written.
    QCOMPARE(QDir(bob.SENDFILE_PATH).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(history(bob, "ID").isEmpty());
}

void TestExchange::inputDuringASendIsDropped() {
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& ann = p.from.main();
    TVestrel1& bob = p.to.main();
    // A click on "Send" that comes in while the send blocks the window.
    QPushButton* send = ann.chatTab->SendFileBtn;
    // The press and release are only queued here; they can reach the button only if events are
    // processed while the send runs.
    const QPointF centre = send->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(send, new QMouseEvent(type, centre, send->mapToGlobal(centre), Qt::LeftButton,
                                                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                          Qt::NoModifier));
    }
    // The send buttons are off while the send runs, and on again after it.
    QList<bool> enabledStates;
    // Each EnabledChange records the button's state, so exactly one switch off and one back on is
    // expected.
    EventWatcher watcher(send, QEvent::EnabledChange, [&] { enabledStates << send->isEnabled(); });
    // 4 << 20 is 4,194,304 bytes, sent as one file.
    sendFiles(ann, {writeFile(p.from.path("big.bin"), QByteArray(4 << 20, 'b'))});
    QCOMPARE(enabledStates, (QList<bool>{false, true}));
    // Text arrives after the file, so once "marker" shows, Bob holds every file that will arrive:
    // exactly one, so the queued click started no second send.
    sendText(ann, "marker");
    QTRY_VERIFY_WITH_TIMEOUT(bob.Memo1->toPlainText().endsWith("marker"), kWait);
    QCOMPARE(bob.chatTab->ListBox2->count(), 1);
    QCOMPARE(history(ann, "SentRecvd"), QStringList{"S"});
}

void TestExchange::soundOnlyForAnExistingFile() {
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& bob = p.to.main();
    // A sound path naming no file leaves the player's source empty after a file arrives.
    bob.AUDFILE_PATH = p.to.path("missing.wav");
    sendFiles(p.from.main(), {writeFile(p.from.path("one.txt"), "1")});
    QTRY_COMPARE_WITH_TIMEOUT(bob.chatTab->ListBox2->count(), 1, kWait);
    QVERIFY(bob.MediaPlayer2->source().isEmpty());

    // Any existing file will do, so four bytes are written.
    bob.AUDFILE_PATH = writeFile(p.to.path("ding.wav"), "RIFF");
    // Clearing the sender's rows leaves the new file as the only row, at index 0 where sendFiles
    // selects.
    p.from.main().chatTab->ListBox2->clear();
    p.from.main().chatTab->ListBox3->clear();
    sendFiles(p.from.main(), {writeFile(p.from.path("two.txt"), "2")});
    QTRY_COMPARE_WITH_TIMEOUT(bob.chatTab->ListBox2->count(), 2, kWait);
    // With an existing file, the player's source is that file's local URL.
    QCOMPARE(bob.MediaPlayer2->source(), QUrl::fromLocalFile(bob.AUDFILE_PATH));
}

void TestExchange::accountTransfer() {
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& ann = p.from.main();
    TVestrel1& bob = p.to.main();
    // Encodes the lines and sends them with description "EMail" straight through sendStream.
    const auto send = [&](const QStringList& lines) {
        QByteArray payload = ResourceFormat::encodeLines(lines);
        QBuffer stream(&payload);
        stream.open(QIODevice::ReadOnly);
        QVERIFY(ann.peers->TetheringAppProfile1->sendStream(*ann.peers->target(), "EMail", stream));
    };
    // Twelve lines make a complete transfer that adds the account.
    send({"|##|", "Work", "pop.example", "", "ann", "SqvE", "ann@example.org", "smtp.example", "", "None", "ann",
          "Lq"});
    QTRY_COMPARE_WITH_TIMEOUT(bob.Label1->text(), "EMail Account - Work Added to Vestrel", kWait);
    // Resetting the label lets the next wait see a fresh write of the same text.
    bob.Label1->setText(".");
    // A second transfer in the same run updates the account.
    send({"|##|", " Work ", "", "995", "", "", "", "", "465", "", "", ""});
    QTRY_COMPARE_WITH_TIMEOUT(bob.Label1->text(), "EMail Account - Work Added to Vestrel", kWait);
    // An incomplete transfer changes nothing.
    send({"|##|", "Work", "pop.other"});
    QTRY_VERIFY_WITH_TIMEOUT(bob.Label1->text().startsWith("EMail Account transfer refused"), kWait);

    bob.openEMailConfigTable();
    DataSet& t = bob.ClientDataSet6;
    // One record after two accepted transfers: the second updated the first.
    QCOMPARE(t.recordCount(), 1);
    QCOMPARE(t.asString("POPServer"), "pop.example");
    QCOMPARE(t.asInteger("POPPort"), 995);
    QCOMPARE(t.asInteger("SMTPPort"), 465);
    // The second transfer moved both servers to other ports without logins of its own.
    QCOMPARE(t.asString("POPPassword"), "");
    QCOMPARE(t.asString("SMTPPassword"), "");
}

void TestExchange::sendingToACopyThatWentAway() {
    Pair p;
    QTRY_VERIFY_WITH_TIMEOUT(p.listed(), kWait);
    TVestrel1& ann = p.from.main();
    // Memo2 keeps its text after a send, so both clicks below send "anyone?".
    ann.chatTab->Memo2->setPlainText("anyone?");

    // A connection that ended under a send: a clear message, and the next send connects again.
    ann.peers->TetheringAppProfile1->disconnectFrom(*ann.peers->target());
    try {
        ann.sending->SendMsgBtnClick();
        QFAIL("a send without a connection succeeded");
    } catch (const AppError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains("is not connected"), e.what());
    }
    QVERIFY(!ann.WKConnected);
    // The next click connects again and the message arrives with Ann's heading.
    ann.sending->SendMsgBtnClick();
    QTRY_COMPARE_WITH_TIMEOUT(p.to.main().Memo1->toPlainText(), "\nAnn:\nanyone?", kWait);

    // Stopping Bob's copy empties Ann's peer list once Ann notices.
    p.to.stop();
    QTRY_COMPARE_WITH_TIMEOUT(ann.peers->CMBUSERS->count(), 0, kWait);
    // The list is empty: nothing is sent and nothing is said.
    ann.sending->SendMsgBtnClick();
    QVERIFY(p.from.dialogs.shown.isEmpty());
}

// Creates the application object and runs every private slot of TestExchange.
QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
