#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QtTest>
#include <sys/file.h>
#include <unistd.h>

#include "platform/dataset/DataSet.h"
#include "tables/TableDefs.h"
#include "harness/AppFixture.h"

namespace {

const QStringList kTables = {"ConfigUsers.cds", "Options.cds", "Favorites.cds", "History.cds",
                             "DrvAudt.cds",     "EMailCfg.cds", "EMailAddr.cds"};

// Every file under root with its size and modification time.
QMap<QString, QString> snapshot(const QString& root) {
    QMap<QString, QString> result;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // Payloads in transit are the LAN layer's working files, not the program's data.
        if (info.filePath().contains(QStringLiteral("/.incoming"))) continue;
        result.insert(info.filePath(),
                      QString::number(info.size()) + QLatin1Char('@') + info.lastModified().toString(Qt::ISODateWithMs));
    }
    return result;
}

void writeOptions(const QString& root, const QMap<QString, QVariant>& row) {
    writeTableFile(root + QStringLiteral("/Options.cds"), TableDefs::options(), {row});
}

QString startError(AppFixture& f) {
    try {
        f.start();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace

class TestAppStart : public QObject {
    Q_OBJECT
private slots:
    void firstStartCreatesFoldersAndTables();
    void secondStartChangesNothingOnDisk();
    void identityAndCaption_data();
    void identityAndCaption();
    void optionsRowLoading_data();
    void optionsRowLoading();
    void fontStyleFromOptions_data();
    void fontStyleFromOptions();
    void unreadableTableStopsStartUp_data();
    void unreadableTableStopsStartUp();
    void leftoversOfReceivedFilesAreRemoved();
    void spoolFolderMustBeARealFolder_data();
    void spoolFolderMustBeARealFolder();
    void sweepsNeverFollowALink();
    void readOnlyRootStopsStartUp();
    void settingsFile();
    void clockAndQuit();
};

void TestAppStart::firstStartCreatesFoldersAndTables() {
    AppFixture f;
    f.startAndShow(57);
    for (const char* folder : {"Bmps", "Files", "EMailAttm"}) QVERIFY(QFileInfo(f.path(QString::fromLatin1(folder))).isDir());
    TVestrel1& m = f.main();
    QVERIFY(m.ClientDataSet1.active() && m.ClientDataSet7.active());
    QVERIFY(m.ClientDataSet7.indexFieldNames().isEmpty());  // the address book is ordered only once its file exists
    for (const QString& table : kTables) QVERIFY2(!QFile::exists(f.path(table)), qPrintable(table));

    QCOMPARE(m.SENDFILE_PATH, f.root() + QStringLiteral("/Files/"));
    QCOMPARE(m.AUDFILE_PATH, f.root() + QStringLiteral("/"));
    QVERIFY(m.BYPASSLIST_FLG);
    QCOMPARE(m.FONT_COLOR, qRgba(0, 255, 255, 255));
    QCOMPARE(m.Memo1->palette().color(QPalette::Text), QColor(0, 255, 255));
    QCOMPARE(m.Memo1->font().family(), QStringLiteral("Arial"));
    QCOMPARE(m.WKRDBTN, 2);
    QCOMPARE(m.EMAIL_MODE, QStringLiteral("R"));
    QVERIFY(m.HELPWIN_FLG);
    QCOMPARE(m.LASTPICTURE, 17);
    QCOMPARE(m.EXT_TEXT_ARR[27], QStringLiteral("DOCX"));
    QCOMPARE(m.TabControl1->count(), 6);
    QCOMPARE(m.TabControl1->tabText(5), QStringLiteral("EMail"));
    QCOMPARE(m.TabControl1->currentIndex(), 0);

    f.stop();
    for (const QString& table : kTables) QVERIFY2(QFile::exists(f.path(table)), qPrintable(table));
}

void TestAppStart::secondStartChangesNothingOnDisk() {
    AppFixture f;
    f.startAndShow();
    f.stop();
    const auto before = snapshot(f.root());
    QTest::qWait(20);
    f.startAndShow();
    QCOMPARE(snapshot(f.root()), before);
    f.stop();
    QCOMPARE(snapshot(f.root()), before);  // nothing changed, nothing written
}

void TestAppStart::identityAndCaption_data() {
    QTest::addColumn<QString>("storedUser");  // null: no options row
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("localUser");
    QTest::newRow("no options") << QString() << QStringLiteral("Vestrel 1:57") << QStringLiteral("57");
    QTest::newRow("empty name") << QStringLiteral("") << QStringLiteral("Vestrel 1:57") << QStringLiteral("57");
    QTest::newRow("named") << QStringLiteral("Ann") << QStringLiteral("Vestrel 1:Ann 57") << QStringLiteral("Ann");
    QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral("Vestrel 1:57") << QStringLiteral("   ");
}

void TestAppStart::identityAndCaption() {
    QFETCH(QString, storedUser);
    QFETCH(QString, identity);
    QFETCH(QString, localUser);
    AppFixture f;
    if (!storedUser.isNull()) writeOptions(f.root(), {{QStringLiteral("LocalUser"), storedUser}});
    f.startAndShow(57);
    QCOMPARE(f.main().ProfileText, identity);
    QCOMPARE(f.main().LOCAL_USER, localUser);
    QCOMPARE(f.main().windowTitle(), QStringLiteral("Vestrel Intranet - User: ") + identity.mid(10));
}

void TestAppStart::optionsRowLoading_data() {
    QTest::addColumn<int>("storedStyle");
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("storedFolder");
    QTest::addColumn<QString>("folder");  // "<default>" for the Files folder
    QTest::addColumn<QString>("storedSound");
    QTest::addColumn<bool>("soundPlays");
    QTest::newRow("style -1") << -1 << 16 << "" << "<default>" << "" << false;
    QTest::newRow("style 23") << 23 << 16 << "" << "<default>" << "" << false;
    QTest::newRow("style 25") << 25 << 16 << "" << "<default>" << "" << false;
    QTest::newRow("style 24 kept") << 24 << 24 << "" << "<default>" << "" << false;
    QTest::newRow("blank folder") << 0 << 0 << "  \t " << "<default>" << "" << false;
    QTest::newRow("folder kept untrimmed") << 0 << 0 << " /srv/in/ " << " /srv/in/ " << "" << false;
    QTest::newRow("missing sound") << 0 << 0 << "" << "<default>" << "/no/such/ding.wav" << false;
    QTest::newRow("existing sound") << 0 << 0 << "" << "<default>" << "<existing>" << true;
}

void TestAppStart::optionsRowLoading() {
    QFETCH(int, storedStyle);
    QFETCH(int, style);
    QFETCH(QString, storedFolder);
    QFETCH(QString, folder);
    QFETCH(QString, storedSound);
    QFETCH(bool, soundPlays);
    AppFixture f;
    if (storedSound == QStringLiteral("<existing>")) {
        storedSound = f.path(QStringLiteral("ding.wav"));
        QFile sound(storedSound);
        QVERIFY(sound.open(QIODevice::WriteOnly));
    }
    writeOptions(f.root(), {{QStringLiteral("LocalUser"), QStringLiteral("Ann")},
                            {QStringLiteral("StrRemoteUser"), QStringLiteral("Bob")},
                            {QStringLiteral("StyleIndx"), storedStyle},
                            {QStringLiteral("SaveFileFldr"), storedFolder},
                            {QStringLiteral("SavAudioFile"), storedSound},
                            {QStringLiteral("Font"), QStringLiteral("Courier")},
                            {QStringLiteral("FontSize"), 12},
                            {QStringLiteral("FontColor"), qint64(-65536)},  // opaque red
                            {QStringLiteral("ByPassList"), false},
                            {QStringLiteral("UseEMail"), true}});
    f.start();
    TVestrel1& m = f.main();
    QCOMPARE(m.STYLE_INDEX, style);
    QCOMPARE(m.SENDFILE_PATH, folder == QStringLiteral("<default>") ? f.root() + QStringLiteral("/Files/") : folder);
    QCOMPARE(m.AUDFILE_PATH, storedSound.isEmpty() ? f.root() + QStringLiteral("/") : storedSound);
    QCOMPARE(!m.MediaPlayer2->source().isEmpty(), soundPlays);
    QCOMPARE(m.LOCAL_USER, QStringLiteral("Ann"));
    QCOMPARE(m.REMOTE_USER, QStringLiteral("Bob"));
    QCOMPARE(m.FONT_COLOR, qRgba(255, 0, 0, 255));
    QCOMPARE(m.Memo1->palette().color(QPalette::Text), QColor(255, 0, 0));
    QCOMPARE(m.Memo1->font().family(), QStringLiteral("Courier"));
    QCOMPARE(m.Memo1->font().pixelSize(), 12);
    QVERIFY(!m.BYPASSLIST_FLG);
    QVERIFY(m.USETOEMAIL_FLG);
}

void TestAppStart::fontStyleFromOptions_data() {
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::newRow("neither") << false << false;
    QTest::newRow("bold") << true << false;
    QTest::newRow("italic") << false << true;
    QTest::newRow("both") << true << true;
}

void TestAppStart::fontStyleFromOptions() {
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    AppFixture f;
    writeOptions(f.root(), {{QStringLiteral("FontBold"), bold}, {QStringLiteral("FontItalic"), italic}});
    f.start();
    QCOMPARE(f.main().Memo1->font().bold(), bold);
    QCOMPARE(f.main().Memo1->font().italic(), italic);
}

void TestAppStart::unreadableTableStopsStartUp_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("garbage") << "garbage" << "not a table file";
    QTest::newRow("a folder") << "folder" << "not a file";
    QTest::newRow("a link to a folder") << "link" << "not a file";
}

void TestAppStart::unreadableTableStopsStartUp() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    AppFixture f;
    const QByteArray garbage("\x89garbage that is no table");
    QFile file(f.path(QStringLiteral("History.cds")));
    if (kind == "garbage") {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        file.close();
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(file.fileName()));
    } else {
        QVERIFY(QDir().mkdir(f.path("Elsewhere")));
        QVERIFY(QFile::link(f.path("Elsewhere"), file.fileName()));
    }

    const QString error = startError(f);
    QVERIFY2(error.contains(file.fileName()) && error.contains(reason), qPrintable(error));
    f.stop();
    // A start that stops writes no table: not even those opened before the bad one.
    for (const QString& table : kTables) {
        if (table != "History.cds") QVERIFY2(!QFile::exists(f.path(table)), qPrintable(table));
    }
    if (kind == "garbage") {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), garbage);
    } else {
        QCOMPARE(QFileInfo(file.fileName()).isSymLink(), kind == "link");
        QVERIFY(QDir(file.fileName()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

// A copy killed while it stored a received file leaves it under a hidden temporary name
// in the received-files folder; the next start removes it, and nothing else there.
void TestAppStart::leftoversOfReceivedFilesAreRemoved() {
    AppFixture f;
    QVERIFY(QDir(f.root()).mkpath("Files") && QDir(f.root()).mkpath("In"));
    writeOptions(f.root(), {{"SaveFileFldr", f.path("In/")}, {"FontSize", 16}});
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QStringList removed = {"Files/." + id + ".part", "In/.fedcba9876543210fedcba9876543210.part"};
    const QStringList kept = {"Files/.notes",           "Files/.0123.part",       "Files/." + id + ".part.bak",
                              "In/." + id + ".partial", "In/" + id + ".part",     "In/.0123456789ABCDEF0123456789ABCDEF.part",
                              "Bmps/." + id + ".part",  "." + id + ".part"};
    QVERIFY(QDir(f.root()).mkpath("Bmps"));
    for (const QString& name : removed + kept) QVERIFY2(QFile(f.path(name)).open(QIODevice::WriteOnly), qPrintable(name));
    QVERIFY(QDir(f.root()).mkpath("Files/.00000000000000000000000000000000.part"));  // a folder is none of ours
    // One that another copy sharing the folder is storing right now: it holds it locked.
    const QString arriving = QStringLiteral("In/.11111111111111111111111111111111.part");
    QFile storing(f.path(arriving));
    QVERIFY(storing.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(storing.handle(), LOCK_EX | LOCK_NB), 0);

    f.start();
    for (const QString& name : removed) QVERIFY2(!QFile::exists(f.path(name)), qPrintable(name));
    for (const QString& name : kept + QStringList{arriving}) QVERIFY2(QFile::exists(f.path(name)), qPrintable(name));
    QVERIFY(QFileInfo(f.path("Files/.00000000000000000000000000000000.part")).isDir());
}

void TestAppStart::spoolFolderMustBeARealFolder_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a folder") << "link";
    QTest::newRow("a link to nothing") << "dangling";
    QTest::newRow("a file") << "file";
}

// The folder of arriving payloads is the program's own, swept at every start: in place of
// it a link or a file stops the start, and nothing anywhere is removed.
void TestAppStart::spoolFolderMustBeARealFolder() {
    QFETCH(QString, kind);
    AppFixture f;
    QVERIFY(QDir(f.root()).mkpath("Elsewhere") && QDir(f.root()).mkpath("Files"));
    const QString spool = f.path(".incoming");
    if (kind == "file") {
        QVERIFY(QFile(spool).open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QFile::link(kind == "link" ? f.path("Elsewhere") : f.path("Nowhere"), spool));
    }
    const QStringList leftovers = {"Elsewhere/notes.txt", ".History.cds.tmp-3fa9c2e1",
                                   "Files/.0123456789abcdef0123456789abcdef.part"};
    for (const QString& name : leftovers) QVERIFY2(QFile(f.path(name)).open(QIODevice::WriteOnly), qPrintable(name));
    f.writeSettings("");
    const auto before = snapshot(f.root());

    const QString error = startError(f);
    QVERIFY2(error.contains(spool + " is not a folder"), qPrintable(error));
    f.stop();
    QCOMPARE(snapshot(f.root()), before);
    for (const QString& name : leftovers) QVERIFY2(QFile::exists(f.path(name)), qPrintable(name));
}

// The sweeps remove leftovers named as the program names them, in folders that may be
// reached through links, but follow no link inside those folders.
void TestAppStart::sweepsNeverFollowALink() {
    AppFixture f;
    QTemporaryDir elsewhere;
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    QVERIFY(QDir(elsewhere.path()).mkpath("In") && QDir(elsewhere.path()).mkpath("Mine"));
    const QStringList mine = {"Mine/notes.txt", "Mine/table.cds", "Mine/file.part"};
    for (const QString& name : mine) {
        QFile file(elsewhere.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("a user's own") == 12);
    }
    QVERIFY(QFile::link(elsewhere.filePath("In"), f.path("In")));  // the received-files folder is a link
    writeOptions(f.root(), {{"SaveFileFldr", f.path("In/")}, {"FontSize", 16}});
    QVERIFY(QDir(f.root()).mkpath(".incoming"));
    const QStringList links = {".incoming/lan-spool-1", ".History.cds.tmp-3fa9c2e1", "In/." + id + ".part"};
    QVERIFY(QFile::link(elsewhere.filePath("Mine"), f.path(links[0])));
    QVERIFY(QFile::link(elsewhere.filePath("Mine/table.cds"), f.path(links[1])));
    QVERIFY(QFile::link(elsewhere.filePath("Mine/file.part"), f.path(links[2])));
    const QString leftover = "In/.fedcba9876543210fedcba9876543210.part";
    QVERIFY(QFile(f.path(leftover)).open(QIODevice::WriteOnly));

    f.start();
    for (const QString& name : mine) {
        QFile file(elsewhere.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly) && file.readAll() == "a user's own", qPrintable(name));
    }
    QVERIFY(!QFileInfo::exists(f.path(links[0])) && !QFileInfo(f.path(links[0])).isSymLink());
    QVERIFY(QFileInfo(f.path(links[1])).isSymLink() && QFileInfo(f.path(links[2])).isSymLink());
    QVERIFY(!QFile::exists(f.path(leftover)));
}

void TestAppStart::readOnlyRootStopsStartUp() {
    QTemporaryDir dir;
    const QString root = dir.path();
    AppFixture f(root);
    f.writeSettings("");  // written while it still can be
    const bool asRoot = geteuid() == 0;
    // Permissions do not stop root; the immutable attribute does.
    if (asRoot) {
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), root}) != 0) {
            QSKIP("cannot make a folder read-only here (chattr +i failed)");
        }
    } else {
        QFile::setPermissions(root, QFile::ReadOwner | QFile::ExeOwner);
    }
    const QString error = startError(f);
    if (asRoot) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), root});
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(error.contains(QStringLiteral("Cannot create the folder")) && error.contains(root), qPrintable(error));
}

void TestAppStart::settingsFile() {
    {
        QTemporaryDir root;
        ScriptedDialogs dialogs;
        VestrelApp bare(root.path(), dialogs);
        bare.start();  // no Vestrel.ini: fine
        QVERIFY(bare.settings().allKeys().isEmpty());
    }
    {
        AppFixture f;
        QFile ini(f.path(QStringLiteral("Vestrel.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[LAN]\nPairingCode=abc\n");
        ini.close();
        f.start();
        QCOMPARE(f.app->settings().value(QStringLiteral("LAN/PairingCode")).toString(), QStringLiteral("abc"));
    }
    {
        AppFixture f;
        QFile ini(f.path(QStringLiteral("Vestrel.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[LAN\nPairingCode\n=\n");
        ini.close();
        const QString error = startError(f);
        QVERIFY2(error.contains(QStringLiteral("Vestrel.ini")) && error.contains(QStringLiteral("malformed")),
                 qPrintable(error));
    }
}

void TestAppStart::clockAndQuit() {
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    QCOMPARE(m.Label2->text(), QStringLiteral("Label2"));
    QTRY_VERIFY_WITH_TIMEOUT(m.Label2->text() != QStringLiteral("Label2"), 3000);
    m.TCloseBtnClick();
    QVERIFY(!m.isVisible());
    QVERIFY(f.dialogs.shown.isEmpty());
}

QTEST_MAIN(TestAppStart)
#include "tst_app_start.moc"
