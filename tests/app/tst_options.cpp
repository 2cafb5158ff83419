/*
 * Tests the options window. Each test gets a fresh AppFixture from init, which starts the app and
 * shows the window, and cleanup destroys it, so files written by one test never reach the next.
 * The tests set the window's edits and boxes and call its button handlers, then read the main
 * window's state back. They also reread the stored tables through storedOptions and
 * storedUserCount, which open Options.cds and ConfigUsers.cds with DataSets of their own. Dialog
 * answers are queued on, and dialog texts read back from, the fixture's dialogs. ReadOnlyFolder
 * gives a folder nobody can write, for the case of saving a read-only folder.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sched.h>
#include <sys/mount.h>

#include "app/SetOptions.h"
#include "app/Styles.h"
#include "mail/EMailTab.h"
#include "platform/ui/styles/StyleFile.h"
#include "platform/dataset/DataSet.h"
#include "tables/TableDefs.h"
#include "harness/AppFixture.h"

namespace {

// A folder made read-only for everybody, root included: a read-only bind mount of itself in
// a mount namespace of the test's own, so nothing of it is seen outside the test.
class ReadOnlyFolder {
public:
    // The steps run in order: a new mount namespace, all mounts made private so the bind below
    // does not spread outside, the folder bound onto itself, and that bind remounted read-only. A
    // failure in the first three leaves mounted_ false with nothing to undo. A failure in the
    // remount keeps mounted_ true, so the destructor still detaches the bind. errno is read right
    // after the failing call.
    explicit ReadOnlyFolder(const QString& path) : path_(QFile::encodeName(path)) {
        const char* p = path_.constData();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(p, p, nullptr, MS_BIND, nullptr) != 0) {
            failure_ = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
        if (::mount(nullptr, p, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            failure_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~ReadOnlyFolder() {
        // MNT_DETACH detaches the bind at once even if still in use, so the folder's normal
        // contents show again.
        if (mounted_) ::umount2(path_.constData(), MNT_DETACH);
    }
    // Not copyable, so the bind is detached by exactly one object.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // Why the folder could not be made read-only; empty when it is.
    const QString& failure() const { return failure_; }

private:
    QByteArray path_;
    bool mounted_ = false;
    QString failure_;
};

// The options row as the file holds it now.
QMap<QString, QVariant> storedOptions(const AppFixture& f) {
    DataSet table(TableDefs::options());
    table.setFileName(f.path("Options.cds"));
    if (!table.fileExists()) return {};
    table.open();
    QMap<QString, QVariant> row;
    if (table.isEmpty()) return row;
    table.first();
    for (const auto& field : table.fields()) row.insert(field.name, table.value(field.name));
    return row;
}

// Gives 0 when the users file has never been written.
int storedUserCount(const AppFixture& f) {
    DataSet table(TableDefs::configUsers());
    table.setFileName(f.path("ConfigUsers.cds"));
    if (!table.fileExists()) return 0;
    table.open();
    return table.recordCount();
}

QStringList lines(const QListWidget* list) {
    QStringList result;
    for (int i = 0; i < list->count(); ++i) result << list->item(i)->text();
    return result;
}

// setCurrentRow alone does not emit itemClicked, so the signal is emitted by hand to run the
// window's click handler as a mouse click would.
void clickLine(QListWidget* list, int row) {
    list->setCurrentRow(row);
    emit list->itemClicked(list->item(row));
}

}  // namespace

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showFillsFromStateAndRow();
    void saveGeneral_data();
    void saveGeneral();
    void fontSizeNotWholeChangesNothing_data();
    void fontSizeNotWholeChangesNothing();
    void boldAndItalicApplyBothWays();
    void colourAppliesAtOnce();
    void pickers();
    void saveStyles();
    void stylePreview();
    void failedWriteIsReportedAndKeepsTheFile();
    void saveButtonsByTab();
    void users_data();
    void users();
    void deleteAsksFirst();
    void failedUserWriteIsReported();
    void namesFromTheOtherLists_data();
    void namesFromTheOtherLists();

private:
    // Valid only between init and cleanup, while f_ holds a fixture.
    TSetOptn1& options() { return *f_->app->SetOptn1; }
    TVestrel1& main() { return f_->main(); }
    void addUser(const QString& name, bool blocked);
    std::unique_ptr<AppFixture> f_;
};

void TestOptions::init() {
    f_ = std::make_unique<AppFixture>();
    f_->startAndShow();
    options().show();
}

void TestOptions::cleanup() { f_.reset(); }

// Goes through the Users tab first because Save acts by the current tab. Add, name, blocked box
// and Save then follow the order a user would take.
void TestOptions::addUser(const QString& name, bool blocked) {
    options().TabControl1->setCurrentWidget(options().TabUsers);
    options().AddBtnClick();
    options().Edit3->setText(name);
    options().CHKUSER->setChecked(blocked);
    options().SaveBtnClick();
}

void TestOptions::showFillsFromStateAndRow() {
    TSetOptn1& o = options();
    // The defaults checked are the General tab, the main send path, size 25, RDUSER2 and an Add
    // button hidden outside the Users tab.
    QCOMPARE(o.TabControl1->currentWidget(), o.TabGeneral);
    QCOMPARE(o.Edit1->text(), main().SENDFILE_PATH);
    QCOMPARE(o.CMBSIZE->currentText(), "25");
    QVERIFY(o.RDUSER2->isChecked());
    QVERIFY(!o.AddBtn->isVisibleTo(&o));
    // Style lines at index 26 and above are hidden and the earlier ones shown.
    for (int i = 0; i < Styles::Count; ++i) QCOMPARE(o.ListBox1->item(i)->isHidden(), i >= 26);
    // A stored row fills the EMail tab; its auto-fill switch sets the flag.
    o.hide();
    // The row is added while the window is hidden so that the show that follows reads it.
    main().ClientDataSet2.append();
    main().ClientDataSet2.setValue("FromEMail", "ann@example.org");
    main().ClientDataSet2.setValue("ToEMail2", "bob@example.org");
    main().ClientDataSet2.setValue("UseEMail", true);
    main().ClientDataSet2.post();
    o.show();
    QCOMPARE(o.Edit5->text(), "ann@example.org");
    QCOMPARE(o.ToEdits[1]->text(), "bob@example.org");
    QVERIFY(main().USETOEMAIL_FLG);
}

// Placeholders are turned into real paths by real in the test. The folder shown always ends with a
// slash. A missing or read-only folder falls back to the default send folder. The audio path
// becomes the fixture root when the sound is empty or missing.
void TestOptions::saveGeneral_data() {
    QTest::addColumn<QString>("folder");      // "<root>" stands for the root folder
    QTest::addColumn<QString>("sound");
    QTest::addColumn<QString>("shownFolder");
    QTest::addColumn<QString>("sendPath");    // "<files>" for the default folder
    QTest::addColumn<QString>("audioPath");
    QTest::newRow("existing folder gets its slash") << "<root>/Bmps" << "<root>/ding.wav" << "<root>/Bmps/"
                                                    << "<root>/Bmps/" << "<root>/ding.wav";
    // "/" is taken only where this user may write into it.
    QTest::newRow("empty folder entry becomes /") << "" << "" << "/" << "<slash>" << "<root>";
    QTest::newRow("missing folder gives the default") << "<root>/nowhere" << "" << "<root>/nowhere/" << "<files>"
                                                      << "<root>";
    QTest::newRow("read-only folder gives the default") << "<readonly>" << "" << "<readonly>/" << "<files>" << "<root>";
    QTest::newRow("sound with blanks is kept as typed") << "<root>/Files/" << "  <root>/ding.wav " << "<root>/Files/"
                                                        << "<root>/Files/" << "  <root>/ding.wav ";
    QTest::newRow("missing sound: none") << "<root>/Files/" << "<root>/gone.wav" << "<root>/Files/" << "<root>/Files/"
                                         << "<root>";
}

void TestOptions::saveGeneral() {
    QFETCH(QString, folder);
    QFETCH(QString, sound);
    QFETCH(QString, shownFolder);
    QFETCH(QString, sendPath);
    QFETCH(QString, audioPath);
    // <slash> resolves to / only when this user may write there and to FILES_PATH otherwise, as
    // the second row's comment says.
    const auto real = [&](QString s) {
        const QString slash = QFileInfo(QStringLiteral("/")).isWritable() ? QStringLiteral("/") : main().FILES_PATH;
        return s.replace("<readonly>", f_->path("ReadOnly"))
            .replace("<root>", f_->root())
            .replace("<files>", main().FILES_PATH)
            .replace("<slash>", slash);
    };
    // Held in an optional so the mount exists only for the read-only row and is detached when the
    // test function returns.
    std::optional<ReadOnlyFolder> readOnly;
    if (folder == "<readonly>") {
        QVERIFY(QDir(f_->root()).mkdir("ReadOnly"));
        readOnly.emplace(f_->path("ReadOnly"));
        if (!readOnly->failure().isEmpty())
            QSKIP(qPrintable("cannot make a read-only folder here: " + readOnly->failure()));
        // A probe write proves the folder refuses writes even when the test runs as root.
        QVERIFY(!QFile(f_->path("ReadOnly/probe")).open(QIODevice::WriteOnly));
    }
    // An empty ding.wav is enough to make the sound path exist. gone.wav is never created, for the
    // missing-sound row.
    QFile ding(f_->path("ding.wav"));
    QVERIFY(ding.open(QIODevice::WriteOnly));
    ding.close();
    TSetOptn1& o = options();
    o.Edit1->setText(real(folder));
    o.Edit2->setText(real(sound));
    o.CMBFONT->setCurrentText("Verdana");
    // The leading blank shows that the size is still read as 18.
    o.CMBSIZE->setCurrentText(" 18");
    o.Edit4->setText("Bob 42");
    o.Edit6->setText("Ann");
    o.Edit5->setText("ann@example.org");
    o.ToEdits[9]->setText("last@example.org");
    o.TabControl1->setCurrentWidget(o.TabEMailOp);  // the EMail tab saves the same way
    o.SaveBtnClick();

    QCOMPARE(o.Edit1->text(), real(shownFolder));
    QCOMPARE(main().SENDFILE_PATH, real(sendPath));
    QCOMPARE(main().AUDFILE_PATH, real(audioPath));
    QCOMPARE(main().FONT_SIZE, 18);
    QCOMPARE(main().Memo1->font().family(), "Verdana");
    QCOMPARE(main().Memo1->font().pixelSize(), 18);
    const QMap<QString, QVariant> row = storedOptions(*f_);
    QCOMPARE(row.value("SaveFileFldr").toString(), real(sendPath));
    QCOMPARE(row.value("SavAudioFile").toString(), real(audioPath));
    QCOMPARE(row.value("LocalUser").toString(), "Ann");
    QCOMPARE(row.value("StrRemoteUser").toString(), "Bob 42");
    // The stored colour is compared as its signed 32-bit form widened to 64 bits.
    QCOMPARE(row.value("FontColor").toLongLong(), qint64(qint32(0xFF00FFFF)));
    QCOMPARE(row.value("ToEMail10").toString(), "last@example.org");
    QVERIFY(row.value("ByPassList").toBool());
    // A second Save edits the same row.
    o.SaveBtnClick();
    // The dataset still holds one record, so the second Save edited the row instead of appending
    // one.
    QCOMPARE(main().ClientDataSet2.recordCount(), 1);
}

// Letters, a fraction, empty text and zero must each be refused.
void TestOptions::fontSizeNotWholeChangesNothing_data() {
    QTest::addColumn<QString>("size");
    QTest::newRow("letters") << "12pt";
    QTest::newRow("fraction") << "12.5";
    QTest::newRow("empty") << "";
    QTest::newRow("zero") << "0";
}

void TestOptions::fontSizeNotWholeChangesNothing() {
    QFETCH(QString, size);
    TSetOptn1& o = options();
    const QString sendPath = main().SENDFILE_PATH, audioPath = main().AUDFILE_PATH;
    o.Edit1->setText(f_->path("Bmps"));
    o.Edit2->setText("");
    o.CMBFONT->setCurrentText("Impact");
    o.CMBSIZE->setCurrentText(size);
    o.SaveBtnClick();
    // One warning, and the paths, font name, font size, folder edit and missing Options.cds all
    // show that the whole Save was dropped, not only the size.
    QCOMPARE(f_->dialogs.textsOf("warning"),
             QStringList{"Font Size must be a whole number greater than 0. Nothing was saved."});
    QCOMPARE(main().SENDFILE_PATH, sendPath);
    QCOMPARE(main().AUDFILE_PATH, audioPath);
    QCOMPARE(main().FONT_NAME, "Arial");
    QCOMPARE(main().FONT_SIZE, 25);
    QCOMPARE(o.Edit1->text(), f_->path("Bmps"));
    QVERIFY(!QFile::exists(f_->path("Options.cds")));
}

void TestOptions::boldAndItalicApplyBothWays() {
    TSetOptn1& o = options();
    // Each box is switched off separately, and the file is read back, to show that both setting
    // and clearing reach the memo font and the stored row.
    o.CHKBOLD->setChecked(true);
    o.CHKITALIC->setChecked(true);
    o.SaveBtnClick();
    QVERIFY(main().Memo1->font().bold() && main().Memo1->font().italic());
    QVERIFY(storedOptions(*f_).value("FontBold").toBool());
    o.CHKBOLD->setChecked(false);
    o.SaveBtnClick();
    QVERIFY(!main().Memo1->font().bold());
    QVERIFY(main().Memo1->font().italic());
    o.CHKITALIC->setChecked(false);
    o.SaveBtnClick();
    QVERIFY(!main().Memo1->font().bold() && !main().Memo1->font().italic());
    QVERIFY(!storedOptions(*f_).value("FontItalic").toBool());
    // The boxes show the flags when the window opens again.
    main().FONTBOLD_FLG = true;
    o.hide();
    o.show();
    QVERIFY(o.CHKBOLD->isChecked());
}

void TestOptions::colourAppliesAtOnce() {
    TSetOptn1& o = options();
    // The queued colour answers the first picker. The second click finds the queue empty, which
    // the test treats as a cancel.
    f_->dialogs.colorResults.enqueue(QColor(200, 30, 30));
    o.CMBCOLORClick();
    QCOMPARE(main().FONT_COLOR, qRgb(200, 30, 30));
    QCOMPARE(main().Memo1->palette().color(QPalette::Text), QColor(200, 30, 30));
    o.CMBCOLORClick();  // cancelled: nothing changes
    QCOMPARE(main().FONT_COLOR, qRgb(200, 30, 30));
    // The colour is applied to the memo without any options file being written.
    QVERIFY(!QFile::exists(f_->path("Options.cds")));
    // A restyle keeps the user's colour.
    main().SetStyle(7);
    QCOMPARE(main().Memo1->palette().color(QPalette::Text), QColor(200, 30, 30));
}

void TestOptions::pickers() {
    TSetOptn1& o = options();
    main().AUDFILE_PATH = f_->path("chime.wav");
    const QString folder = o.Edit1->text(), sound = o.Edit2->text();
    // With empty result queues both pickers count as cancelled, so the edits keep their text.
    QTest::mouseDClick(o.Edit1, Qt::LeftButton);  // cancelled
    QTest::mouseDClick(o.Edit2, Qt::LeftButton);
    QCOMPARE(o.Edit1->text(), folder);
    QCOMPARE(o.Edit2->text(), sound);
    // openStarts records where each file picker opened; only the sound picker is expected to open,
    // at the current sound file.
    QCOMPARE(f_->dialogs.openStarts, QStringList{f_->path("chime.wav")});  // the sound picker starts at the sound
    f_->dialogs.pathResults.enqueue(f_->path("Bmps"));
    f_->dialogs.openFileResults.enqueue({f_->path("ding.wav")});
    QTest::mouseDClick(o.Edit1, Qt::LeftButton);
    QTest::mouseDClick(o.Edit2, Qt::LeftButton);
    QCOMPARE(o.Edit1->text(), f_->path("Bmps"));
    QCOMPARE(o.Edit2->text(), f_->path("ding.wav"));
    QCOMPARE(main().SENDFILE_PATH, main().FILES_PATH);  // taken only by Save
}

void TestOptions::saveStyles() {
    TSetOptn1& o = options();
    o.TabControl1->setCurrentWidget(o.TabStyles);
    // Save with this index keeps it and stores it, even though the list offers no line for it.
    main().STYLE_INDEX = 27;  // a stored style the list does not offer
    o.SaveBtnClick();
    QCOMPARE(main().STYLE_INDEX, 27);
    QCOMPARE(storedOptions(*f_).value("StyleIndx").toInt(), 27);
    // A selection survives closing and reopening and is what Save stores.
    o.ListBox1->setCurrentRow(4);
    o.hide();
    o.show();
    o.TabControl1->setCurrentWidget(o.TabStyles);
    o.SaveBtnClick();
    QCOMPARE(main().STYLE_INDEX, 4);
    QCOMPARE(storedOptions(*f_).value("StyleIndx").toInt(), 4);
    // The Save recolours the message grid for the style just stored.
    QTableWidget* grid = main().emailTab->StringGrid4;
    // Two rows are needed so that index(1, 2) exists. The colour read back is the foreground that
    // the style-8 Save gave that cell.
    grid->setRowCount(2);
    o.ListBox1->setCurrentRow(8);
    o.SaveBtnClick();
    QCOMPARE(grid->model()->index(1, 2).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0xFF, 0xA5, 0x00));
}

void TestOptions::stylePreview() {
    TSetOptn1& o = options();
    // Only on the Styles tab.
    clickLine(o.ListBox1, 7);
    QCOMPARE(main().currentStyleBook(), 0);
    o.TabControl1->setCurrentWidget(o.TabStyles);
    clickLine(o.ListBox1, 7);
    QCOMPARE(main().currentStyleBook(), 7);
    // The preview restyles both the main window and the options window, but leaves STYLE_INDEX and
    // the file untouched.
    QCOMPARE(o.styleSheet(), Styles::book(7).sheet);
    QCOMPARE(main().STYLE_INDEX, 0);
    QVERIFY(!QFile::exists(f_->path("Options.cds")));
}

void TestOptions::failedWriteIsReportedAndKeepsTheFile() {
    TSetOptn1& o = options();
    // The first Save writes a good file whose row is kept for comparison.
    o.SaveBtnClick();
    const QMap<QString, QVariant> before = storedOptions(*f_);
    // A file name inside a folder that does not exist makes the next write fail.
    main().ClientDataSet2.setFileName(f_->path("missing/Options.cds"));
    o.CMBSIZE->setCurrentText("30");
    o.SaveBtnClick();
    QCOMPARE(f_->dialogs.textsOf("error").size(), 1);
    QVERIFY(f_->dialogs.textsOf("error")[0].startsWith("The options could not be saved"));
    QCOMPARE(storedOptions(*f_), before);
    // The font is applied even though the write failed, so the app's state and the file now differ
    // until a later Save succeeds.
    QCOMPARE(main().Memo1->font().pixelSize(), 30);  // applied all the same
    // The next Save that can write, writes it.
    main().ClientDataSet2.setFileName(f_->path("Options.cds"));
    o.SaveBtnClick();
    QCOMPARE(storedOptions(*f_).value("FontSize").toInt(), 30);
}

void TestOptions::saveButtonsByTab() {
    TSetOptn1& o = options();
    o.TabControl1->setCurrentWidget(o.TabUsers);
    // The Users tab shows Add and Delete with Save at x 62. Other tabs hide them and Save moves to
    // x 6.
    QVERIFY(o.AddBtn->isVisible() && o.DeleteBtn->isVisible());
    QCOMPARE(o.SaveBtn->x(), 62);
    o.TabControl1->setCurrentWidget(o.TabStyles);
    QVERIFY(!o.AddBtn->isVisible() && !o.DeleteBtn->isVisible());
    QCOMPARE(o.SaveBtn->x(), 6);
    // Users: no options row is written.
    addUser("Bob", false);
    QVERIFY(!QFile::exists(f_->path("Options.cds")));
    // Showing always opens the General tab.
    o.hide();
    o.show();
    QCOMPARE(o.TabControl1->currentWidget(), o.TabGeneral);
}

// Lines read name, blocked box and a number given in order of creation. The list is ordered by its
// text, so Bobby falls between Bob and Carla. After a click, Save with the same name updates that
// user, and a new name adds one with the next number. After Add, a name that matches once its
// blanks are trimmed is refused, and blanks only are refused. Without Add a leading blank makes a
// user of its own.
void TestOptions::users_data() {
    QTest::addColumn<bool>("withAdd");
    QTest::addColumn<QString>("clicked");  // a line of ListBox2 clicked first, or none
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("lines");
    const QString blank = "User Name Cannot be Blank. Please Enter a User Name or Device Name.";
    const QString twice = "User ID already exists. Only one unique User ID is allowed.";
    QTest::newRow("update after a click") << false << "Bob - False - 1" << "Bob" << ""
                                          << QStringList{"Bob - True - 1", "Carla - False - 2"};
    QTest::newRow("new after Add") << true << "" << "Dave" << ""
                                   << QStringList{"Bob - False - 1", "Carla - False - 2", "Dave - True - 3"};
    QTest::newRow("renamed after a click: a second user") << false << "Bob - False - 1" << "Bobby" << ""
        << QStringList{"Bob - False - 1", "Bobby - True - 3", "Carla - False - 2"};
    QTest::newRow("duplicate after Add") << true << "Bob - False - 1" << "Bob" << twice
                                         << QStringList{"Bob - False - 1", "Carla - False - 2"};
    QTest::newRow("duplicate with a blank after Add") << true << "" << " Bob" << twice
                                                      << QStringList{"Bob - False - 1", "Carla - False - 2"};
    QTest::newRow("blanks only") << true << "" << "   " << blank
                                 << QStringList{"Bob - False - 1", "Carla - False - 2"};
    QTest::newRow("leading blank without Add: a user of its own") << false << "" << " Bob" << ""
        << QStringList{" Bob - True - 3", "Bob - False - 1", "Carla - False - 2"};
}

void TestOptions::users() {
    QFETCH(bool, withAdd);
    QFETCH(QString, clicked);
    QFETCH(QString, name);
    QFETCH(QString, warning);
    QFETCH(QStringList, lines);
    TSetOptn1& o = options();
    addUser("Bob", false);
    addUser("Carla", false);
    // The helper is called as ::lines because the fetched local list named lines hides it.
    if (!clicked.isEmpty()) clickLine(o.ListBox2, static_cast<int>(::lines(o.ListBox2).indexOf(clicked)));
    if (withAdd) o.AddBtnClick();
    o.Edit3->setText(name);
    o.CHKUSER->setChecked(true);
    o.SaveBtnClick();
    QCOMPARE(f_->dialogs.textsOf("warning"), warning.isEmpty() ? QStringList() : QStringList{warning});
    QCOMPARE(::lines(o.ListBox2), lines);
    // The start-up list and the stored file hold as many users as the user list shows.
    QCOMPARE(o.ListBox3->count(), lines.size());
    QCOMPARE(storedUserCount(*f_), lines.size());
}

void TestOptions::deleteAsksFirst() {
    TSetOptn1& o = options();
    addUser("Bob", false);
    addUser("Carla", true);
    clickLine(o.ListBox2, 1);
    // The first answer is no, so the user stays. The Delete key then does what the button does,
    // with a yes.
    f_->dialogs.answers.enqueue(false);
    o.DeleteBtnClick();
    QCOMPARE(f_->dialogs.textsOf("askYesNo"), QStringList{"Do You Want to Delete - Carla - True - 2 ?"});
    QCOMPARE(o.ListBox2->count(), 2);
    f_->dialogs.answers.enqueue(true);
    QTest::keyClick(o.ListBox2, Qt::Key_Delete);
    QCOMPARE(::lines(o.ListBox2), QStringList{"Bob - False - 1"});
    // The in-memory dataset loses the record at once, while the file still holds two users.
    QCOMPARE(main().ClientDataSet1.recordCount(), 1);
    // The file follows at the next user Save.
    QCOMPARE(storedUserCount(*f_), 2);
    addUser("Dave", false);
    // After this Save the file holds Bob and Dave: the deletion written and Dave added.
    QCOMPARE(storedUserCount(*f_), 2);
    // Delete on the start-up list asks nothing and deletes nothing.
    o.ListBox3->setCurrentRow(0);
    QTest::keyClick(o.ListBox3, Qt::Key_Delete);
    QCOMPARE(o.ListBox3->count(), 2);
    // Still two questions, one from the button and one from the Delete key; the start-up list
    // added none.
    QCOMPARE(f_->dialogs.textsOf("askYesNo").size(), 2);
    // Nothing selected: nothing asked.
    o.ListBox2->clearSelection();
    o.DeleteBtnClick();
    QCOMPARE(f_->dialogs.textsOf("askYesNo").size(), 2);
}

// The second user's write fails, so one error is shown and the file keeps only Bob, while the list
// in use shows both.
void TestOptions::failedUserWriteIsReported() {
    addUser("Bob", false);
    main().ClientDataSet1.setFileName(f_->path("missing/ConfigUsers.cds"));
    addUser("Carla", true);
    QCOMPARE(f_->dialogs.textsOf("error").size(), 1);
    QVERIFY(f_->dialogs.textsOf("error")[0].startsWith("The user list could not be saved"));
    QCOMPARE(storedUserCount(*f_), 1);
    QCOMPARE(options().ListBox2->count(), 2);  // in use all the same
}

// A peer line gives the text after the colon without its trailing number, or the number itself
// when no name comes before it. A start-up line gives the text before its first " - ", or nothing
// when it has none. Peer names go to Edit3 and start-up names to Edit4.
void TestOptions::namesFromTheOtherLists_data() {
    QTest::addColumn<bool>("peers");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::newRow("peer with a user name") << true << "Vestrel 1:Ann Lee 57" << "Ann Lee";
    QTest::newRow("peer without a user name") << true << "Vestrel 1:57" << "57";
    QTest::newRow("start-up user") << false << "Bob - False - 01/02/2026 10:00" << "Bob";
    QTest::newRow("start-up user with a dash in the name") << false << "Bo - b - True - x" << "Bo";
    QTest::newRow("start-up line without a dash") << false << "Bob" << "";
}

void TestOptions::namesFromTheOtherLists() {
    QFETCH(bool, peers);
    QFETCH(QString, line);
    QFETCH(QString, name);
    TSetOptn1& o = options();
    QListWidget* list = peers ? o.ListBox5 : o.ListBox3;
    list->clear();
    list->addItem(line);
    // Clearing Edit4 first makes an empty result show as empty instead of as a value left from
    // before.
    o.Edit4->clear();
    clickLine(list, 0);
    QCOMPARE(peers ? o.Edit3->text() : o.Edit4->text(), name);
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
