#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <QCborArray>
#include <QCborMap>
#include <QProcess>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dataset/AtomicWrite.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetFile.h"
#include "tests/dataset/Sample.h"
#include "harness/SystemCallWatch.h"

namespace {

QStringList words(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' ')); }

QStringList names(DataSet& t) {
    QStringList result;
    for (t.first(); !t.eof(); t.next()) result << t.asString(QStringLiteral("Name"));
    return result;
}

}  // namespace

class TestDataSet : public QObject {
    Q_OBJECT
private slots:
    void numbersRowsAndKeepsNumbersAfterDeletes();
    void ordersByIndexField();
    void pendingRowRule();
    void hooksRunOnNewRowAndBeforePost();
    void roundTripThroughFile();
    void closeRuleWritesOnlyWhenNeeded();
    void unreadableFileIsReportedAndNeverOverwritten_data();
    void unreadableFileIsReportedAndNeverOverwritten();
    void locateFindsByValue();
    void fieldsAreMatchedByName();
    void savesFollowEveryChangeToRowsReadFromAFile();
    void failedWriteLeavesTheOldFile_data();
    void failedWriteLeavesTheOldFile();
    void permissionsOfWrittenFiles_data();
    void permissionsOfWrittenFiles();
    void staleTemporariesAreRemoved();
    void saveFlushesTheFileThenItsFolder();
    void savingThroughALinkKeepsTheLink_data();
    void savingThroughALinkKeepsTheLink();
};

void TestDataSet::numbersRowsAndKeepsNumbersAfterDeletes() {
    DataSet t(people());
    t.createDataSet();
    for (const char* n : {"a", "b", "c"}) addPerson(t, QString::fromLatin1(n));
    QCOMPARE(t.asLargeInt(QStringLiteral("ID")), 3);
    t.last();
    t.deleteRecord();
    addPerson(t, QStringLiteral("d"));
    // A deleted number is never given again.
    QCOMPARE(t.asLargeInt(QStringLiteral("ID")), 4);
    QCOMPARE(t.recordCount(), 3);
}

void TestDataSet::ordersByIndexField() {
    DataSet t(people());
    t.createDataSet();
    for (const char* n : {"Carl", "Ann", "Bob", "Ann"}) addPerson(t, QString::fromLatin1(n));
    QCOMPARE(names(t), words("Carl Ann Bob Ann"));
    t.setIndexFieldNames(QStringLiteral("Name"));
    QCOMPARE(names(t), words("Ann Ann Bob Carl"));
    // Equal keys keep the order they were added in; a new row is placed by its key.
    t.first();
    QCOMPARE(t.asLargeInt(QStringLiteral("ID")), 2);
    addPerson(t, QStringLiteral("Bea"));
    QCOMPARE(t.asString(QStringLiteral("Name")), QStringLiteral("Bea"));
    QCOMPARE(t.recNo(), 2);
    // Editing the key moves the row, the cursor follows it.
    t.edit();
    t.setValue(QStringLiteral("Name"), QStringLiteral("Zed"));
    t.post();
    QCOMPARE(t.recNo(), 4);
}

void TestDataSet::pendingRowRule() {
    DataSet t(people());
    t.createDataSet();
    addPerson(t, QStringLiteral("a"));
    addPerson(t, QStringLiteral("b"));

    // An unchanged append is dropped when the cursor moves.
    t.append();
    t.first();
    QCOMPARE(t.recordCount(), 2);

    // A changed edit is posted when the cursor moves.
    t.edit();
    t.setValue(QStringLiteral("Name"), QStringLiteral("a2"));
    t.next();
    QCOMPARE(t.state(), DataSet::State::Browse);
    QCOMPARE(names(t), words("a2 b"));

    // A changed append is posted before another append.
    t.append();
    t.setValue(QStringLiteral("Name"), QStringLiteral("c"));
    t.append();
    t.cancel();
    QCOMPARE(names(t), words("a2 b c"));

    // Deleting while appending drops only the new row.
    t.append();
    t.setValue(QStringLiteral("Name"), QStringLiteral("x"));
    t.deleteRecord();
    QCOMPARE(t.recordCount(), 3);

    // Values cannot be set while browsing.
    QVERIFY_THROWS_EXCEPTION(DataSetError, t.setValue(QStringLiteral("Name"), QStringLiteral("y")));
}

void TestDataSet::hooksRunOnNewRowAndBeforePost() {
    DataSet t(people());
    t.createDataSet();
    int posts = 0;
    t.onNewRecord = [](DataSet& d) { d.setValue(QStringLiteral("Active"), true); };
    t.beforePost = [&posts](DataSet& d) {
        ++posts;
        if (d.asString(QStringLiteral("Name")).isEmpty()) throw DataSetError(QStringLiteral("name required"));
    };
    // Defaults from the new-record hook do not count as a change: the row is dropped.
    t.append();
    QVERIFY(t.asBoolean(QStringLiteral("Active")));
    QVERIFY(!t.rowModified());
    t.first();
    QCOMPARE(t.recordCount(), 0);
    QCOMPARE(posts, 0);

    // A refusing before-post hook leaves the row pending.
    t.append();
    t.setValue(QStringLiteral("Size"), 5);
    QVERIFY_THROWS_EXCEPTION(DataSetError, t.post());
    QCOMPARE(t.state(), DataSet::State::Insert);
    t.setValue(QStringLiteral("Name"), QStringLiteral("ok"));
    t.post();
    QCOMPARE(posts, 2);
    QCOMPARE(t.recordCount(), 1);
}

void TestDataSet::roundTripThroughFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.cds"));
    const QDateTime born(QDate(1990, 5, 17), QTime(8, 30, 1));
    {
        DataSet t(people());
        t.setFileName(path);
        t.createDataSet();
        t.append();
        t.setValue(QStringLiteral("Name"), QStringLiteral("Ölfa – a name longer than ten"));
        t.setValue(QStringLiteral("Active"), true);
        t.setValue(QStringLiteral("Born"), born);
        t.setValue(QStringLiteral("Size"), qint64(-3000000000LL));
        t.post();
        addPerson(t, QStringLiteral("b"));
        addPerson(t, QStringLiteral("gone"));
        t.deleteRecord();  // the row with the highest number
        t.first();
        t.deleteRecord();
        t.saveToFile();
    }
    DataSet t(people());
    t.setFileName(path);
    t.open();
    QCOMPARE(t.recordCount(), 1);
    addPerson(t, QStringLiteral("c"));
    // The counter survives the file: the deleted rows' numbers, the highest among
    // them, are not reused (a record line would otherwise find the wrong row).
    QCOMPARE(t.asLargeInt(QStringLiteral("ID")), 4);
    t.first();
    QCOMPARE(t.asString(QStringLiteral("Name")), QStringLiteral("b"));
    QVERIFY(t.isNull(QStringLiteral("Born")));

    DataSet u(people());
    u.setFileName(path);
    t.saveToFile();
    u.open();
    QVERIFY(u.locate(QStringLiteral("Name"), QStringLiteral("b")));
    u.first();
    QCOMPARE(names(u), words("b c"));

    // Text longer than its field size is kept whole.
    DataSet v(people());
    v.setFileName(dir.filePath(QStringLiteral("v.cds")));
    v.createDataSet();
    v.append();
    v.setValue(QStringLiteral("Name"), QStringLiteral("Ölfa – a name longer than ten"));
    v.setValue(QStringLiteral("Born"), born);
    v.setValue(QStringLiteral("Size"), qint64(-3000000000LL));
    v.post();
    v.close();
    v.open();
    QCOMPARE(v.asString(QStringLiteral("Name")), QStringLiteral("Ölfa – a name longer than ten"));
    QCOMPARE(v.asDateTime(QStringLiteral("Born")), born);
    QCOMPARE(v.asLargeInt(QStringLiteral("Size")), -3000000000LL);
}

void TestDataSet::closeRuleWritesOnlyWhenNeeded() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.cds"));
    DataSet t(people());
    t.setFileName(path);
    t.createDataSet();
    QVERIFY(!QFile::exists(path));
    t.close();  // created empty: the file appears at close
    QVERIFY(QFile::exists(path));

    t.open();
    const QDateTime written = QFileInfo(path).lastModified();
    QTest::qWait(20);
    t.close();  // unchanged and present: not written
    QCOMPARE(QFileInfo(path).lastModified(), written);

    t.open();
    t.append();
    t.setValue(QStringLiteral("Name"), QStringLiteral("pending"));
    t.close();  // a row still being appended is dropped
    t.open();
    QCOMPARE(t.recordCount(), 0);

    addPerson(t, QStringLiteral("kept"));
    t.first();
    t.deleteRecord();
    addPerson(t, QStringLiteral("kept"));
    t.close();  // changed: written
    t.open();
    QCOMPARE(names(t), words("kept"));
}

void TestDataSet::unreadableFileIsReportedAndNeverOverwritten_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    QByteArray valid;
    {
        QTemporaryDir dir;
        DataSet t(people());
        t.setFileName(dir.filePath(QStringLiteral("v.cds")));
        t.createDataSet();
        addPerson(t, QStringLiteral("a"));
        t.saveToFile();
        QFile f(t.fileName());
        QVERIFY(f.open(QIODevice::ReadOnly));
        valid = f.readAll();
    }
    QByteArray otherVersion = valid;
    otherVersion.replace(QByteArray("versionx01", 9), QByteArray("version\x09", 8));
    otherVersion = QByteArray(valid).replace(QByteArray("\x67version\x01"), QByteArray("\x67version\x09"));

    QTest::newRow("empty") << QByteArray() << QStringLiteral("empty");
    QTest::newRow("garbage") << QByteArray("this is not a table\x00\x01", 21) << QStringLiteral("not a table file");
    QTest::newRow("truncated") << valid.left(valid.size() - 5) << QStringLiteral("damaged");
    QByteArray twice;
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("twice.cds"));
        FieldDefs fields = people();
        fields.append(fields[1]);
        DataSetFile::write(path, fields, 1, {});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        twice = f.readAll();
    }
    QTest::newRow("field defined twice") << twice << QStringLiteral("'Name' is defined twice");
    for (const qint64 counter : {0, -7}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("counter.cds"));
        DataSetFile::write(path, people(), counter, {});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QTest::addRow("row counter %lld", counter) << f.readAll() << QStringLiteral("row counter is damaged");
    }
    QTest::newRow("cut in the header") << valid.left(12) << QStringLiteral("not a table file");
    QTest::newRow("trailing bytes") << valid + QByteArray("xx") << QStringLiteral("unexpected data");
    QTest::newRow("wrong version") << otherVersion << QStringLiteral("version 9 is not supported");
}

void TestDataSet::unreadableFileIsReportedAndNeverOverwritten() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Broken.cds"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    DataSet t(people());
    t.setFileName(path);
    try {
        t.open();
        QFAIL("open() accepted an unreadable file");
    } catch (const DataSetError& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    }
    QVERIFY(!t.active());
    t.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
}

void TestDataSet::locateFindsByValue() {
    DataSet t(people());
    t.createDataSet();
    for (const char* n : {"a", "b", "c"}) addPerson(t, QString::fromLatin1(n));
    QVERIFY(t.locate(QStringLiteral("ID"), QStringLiteral("2")));
    QCOMPARE(t.asString(QStringLiteral("Name")), QStringLiteral("b"));
    QVERIFY(!t.locate(QStringLiteral("ID"), 99));
    QCOMPARE(t.asString(QStringLiteral("Name")), QStringLiteral("b"));
}

void TestDataSet::fieldsAreMatchedByName() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.cds"));
    FieldDefs older = people();
    older.removeAt(3);  // written before "Born" existed
    {
        DataSet t(older);
        t.setFileName(path);
        t.createDataSet();
        t.append();
        t.setValue(QStringLiteral("Name"), QStringLiteral("a"));
        t.setValue(QStringLiteral("Size"), 7);
        t.post();
        t.saveToFile();
    }
    DataSet t(people());
    t.setFileName(path);
    t.open();
    QCOMPARE(t.asString(QStringLiteral("Name")), QStringLiteral("a"));
    QCOMPARE(t.asLargeInt(QStringLiteral("Size")), 7);
    QVERIFY(t.isNull(QStringLiteral("Born")));

    // A file with a field this table does not know is not this table's file.
    FieldDefs fewer = people();
    fewer.removeAt(2);
    DataSet narrow(fewer);
    narrow.setFileName(path);
    QVERIFY_THROWS_EXCEPTION(DataSetError, narrow.open());
}

void TestDataSet::savesFollowEveryChangeToRowsReadFromAFile() {
    // A file as any CBOR encoder may write it: a saved table copies the rows it did
    // not change as they are stored, so they must stay readable whatever their form.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.cds"));
    QCborArray fields;
    for (const FieldDef& f : people()) {
        fields.append(QCborMap{{QStringLiteral("name"), f.name},
                               {QStringLiteral("type"), fieldTypeName(f.type)},
                               {QStringLiteral("size"), f.size}});
    }
    QCborArray rows;
    const char* stored[] = {"Dora", "Ann", "Carl", "Bob"};
    for (int i = 0; i < 4; ++i) {
        rows.append(QCborArray{i + 1, QString::fromLatin1(stored[i]), i % 2 == 0, nullptr, qint64(i) << 40});
    }
    QCborMap file{{QStringLiteral("format"), QStringLiteral("Vestrel table")},
                  {QStringLiteral("version"), 1},
                  {QStringLiteral("fields"), fields},
                  {QStringLiteral("nextId"), 5},
                  {QStringLiteral("rows"), rows}};
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file.toCborValue().toCbor());
    out.close();

    DataSet t(people());
    t.setFileName(path);
    t.open();
    t.setIndexFieldNames(QStringLiteral("Name"));
    QVERIFY(t.locate(QStringLiteral("Name"), QStringLiteral("Carl")));
    t.edit();
    t.setValue(QStringLiteral("Name"), QStringLiteral("Abe"));
    t.post();
    QVERIFY(t.locate(QStringLiteral("Name"), QStringLiteral("Dora")));
    t.deleteRecord();
    addPerson(t, QStringLiteral("Eve"));
    t.saveToFile();
    // A second save after further changes starts from the bytes the first wrote.
    QVERIFY(t.locate(QStringLiteral("Name"), QStringLiteral("Eve")));
    t.edit();
    t.setValue(QStringLiteral("Active"), true);
    t.post();
    t.saveToFile();

    DataSet u(people());
    u.setFileName(path);
    u.open();
    QStringList rowsRead;
    for (u.first(); !u.eof(); u.next()) {
        rowsRead << QStringLiteral("%1 %2 %3 %4")
                        .arg(u.asLargeInt(QStringLiteral("ID")))
                        .arg(u.asString(QStringLiteral("Name")))
                        .arg(u.asBoolean(QStringLiteral("Active")))
                        .arg(u.asLargeInt(QStringLiteral("Size")));
    }
    // Stored in the order of the index at the save.
    QCOMPARE(rowsRead, QStringList({"3 Abe 1 2199023255552", "2 Ann 0 1099511627776", "4 Bob 0 3298534883328",
                                    "5 Eve 1 0"}));
}

void TestDataSet::failedWriteLeavesTheOldFile_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("limit");  // -1: none; -2: half of the new file
    QTest::addColumn<bool>("fails");
    // 20 rows fit a 16 KiB write buffer whole, 2000 do not.
    for (const int rows : {20, 2000}) {
        const QByteArray size = rows < 100 ? "small table" : "large table";
        QTest::newRow(size + ", no limit") << rows << -1 << false;
        QTest::newRow(size + ", limit 0") << rows << 0 << true;
        QTest::newRow(size + ", limit partway") << rows << -2 << true;
    }
}

void TestDataSet::failedWriteLeavesTheOldFile() {
    QFETCH(int, rows);
    QFETCH(int, limit);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.cds"));
    if (limit == -2) {
        DataSet probe(people());
        probe.setFileName(dir.filePath(QStringLiteral("probe")));
        probe.createDataSet();
        addPeople(probe, rows);
        probe.saveToFile();
        limit = int(QFileInfo(probe.fileName()).size() / 2);
        QVERIFY(QFile::remove(probe.fileName()));
    }
    DataSet old(people());
    old.setFileName(path);
    old.createDataSet();
    addPerson(old, QStringLiteral("kept"));
    old.saveToFile();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // A child process, so that the file-size limit binds only the write.
    QProcess child;
    child.start(QStringLiteral(WRITE_CHILD), {path, QString::number(rows), QString::number(limit)});
    QVERIFY(child.waitForFinished(30000));
    const QString error = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), fails ? 1 : 0);

    DataSet t(people());
    t.setFileName(path);
    t.open();
    if (!fails) {
        QCOMPARE(t.recordCount(), rows);
        return;
    }
    QVERIFY2(error.contains(path) && error.contains(QStringLiteral("File too large")), qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(names(t), words("kept"));
    // Nothing of the failed write is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Options.cds"}));
}

void TestDataSet::permissionsOfWrittenFiles_data() {
    QTest::addColumn<int>("existing");  // mode of the file before the save; 0: no file
    QTest::addColumn<bool>("ownerOnly");
    QTest::addColumn<int>("expected");  // -1: what a new file gets by the umask
    QTest::newRow("new file") << 0 << false << -1;
    QTest::newRow("new file, owner only") << 0 << true << 0600;
    QTest::newRow("replaced file keeps its mode") << 0640 << false << 0640;
    QTest::newRow("replaced file, owner only") << 0644 << true << 0600;
}

void TestDataSet::permissionsOfWrittenFiles() {
    QFETCH(int, existing);
    QFETCH(bool, ownerOnly);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.cds"));
    const QByteArray native = QFile::encodeName(path);
    if (expected < 0) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        expected = int(0666 & ~mask);
    }
    if (existing != 0) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(::chmod(native.constData(), mode_t(existing)), 0);
    }
    DataSet t(people());
    t.setFileName(path);
    t.setOwnerOnly(ownerOnly);
    t.createDataSet();
    t.saveToFile();
    struct stat info {};
    QCOMPARE(::stat(native.constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), expected);
}

void TestDataSet::staleTemporariesAreRemoved() {
    QTemporaryDir dir;
    const QStringList removed = {".History.cds.tmp-3fa9c2e1", ".Options.cds.tmp-00000000", "..x.cds.tmp-abcdef01"};
    // A person's own copies, the earlier form of temporaries among them, and near misses.
    const QStringList kept = {"History.cds",          "History.cds.backup",         "Options.cds.before",
                              "History.cds.2024v1",   "notes.cds.orig01",           "History.cds.aB3xYz",
                              "History.cds.bak",      "History.cds.tmp-3fa9c2e1",   ".History.cds.tmp-3fa9c2e",
                              ".History.cds.tmp-3fa9c2e10", ".History.cds.tmp-3FA9C2E1", ".History.cds.tmp3fa9c2e1",
                              ".notes.txt.tmp-3fa9c2e1", ".History.cds.tmp-3fa9c2e1.bak"};
    for (const QString& name : removed + kept) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".Files.cds.tmp-abcdef01")));  // a folder is never a temporary
    QVERIFY(QFile::link(dir.filePath("History.cds"),
                        dir.filePath(".Linked.cds.tmp-abcdef01")));  // nor is a link
    QCOMPARE(removeStaleTemporaries(dir.path()), QStringList());
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList expected = kept + QStringList{".Files.cds.tmp-abcdef01", ".Linked.cds.tmp-abcdef01"};
    left.sort();
    expected.sort();
    QCOMPARE(left, expected);
}

// The rows reach the disk before the new file takes the table's name, and the rename
// before the save counts as done; the temporary is one that the sweep after a crash removes.
void TestDataSet::saveFlushesTheFileThenItsFolder() {
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    DataSet t(people());
    t.setFileName(folder + "/t.cds");
    t.createDataSet();
    addPeople(t, 2);
    SystemCallWatch watch;
    t.saveToFile();
    // Synced under its temporary name: before the rename.
    QCOMPARE(watch.synced.size(), 2);
    QVERIFY2(QRegularExpression("^\\.t\\.cds\\.tmp-[0-9a-f]{8}$").match(QFileInfo(watch.synced[0]).fileName()).hasMatch(),
             qPrintable(watch.synced[0]));
    QCOMPARE(QFileInfo(watch.synced[0]).path(), folder);
    QCOMPARE(watch.synced[1], folder);
}

void TestDataSet::savingThroughALinkKeepsTheLink_data() {
    QTest::addColumn<QString>("linkTo");  // what the link holds; <dir> is the test folder
    QTest::newRow("absolute") << "<dir>/real/t.cds";
    QTest::newRow("relative") << "real/t.cds";
    QTest::newRow("a link to a link") << "hop.cds";
}

// A table reached through a symbolic link is written where the link points; the link stays.
void TestDataSet::savingThroughALinkKeepsTheLink() {
    QFETCH(QString, linkTo);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString real = dir.filePath(QStringLiteral("real/t.cds"));
    {
        DataSet t(people());
        t.setFileName(real);
        t.createDataSet();
        addPerson(t, QStringLiteral("a"));
        t.saveToFile();
    }
    const QString link = dir.filePath(QStringLiteral("t.cds"));
    const QByteArray target = QFile::encodeName(linkTo.replace(QStringLiteral("<dir>"), dir.path()));
    QCOMPARE(::symlink("real/t.cds", QFile::encodeName(dir.filePath(QStringLiteral("hop.cds"))).constData()), 0);
    QCOMPARE(::symlink(target.constData(), QFile::encodeName(link).constData()), 0);

    DataSet t(people());
    t.setFileName(link);
    t.open();
    addPerson(t, QStringLiteral("b"));
    t.saveToFile();
    addPerson(t, QStringLiteral("c"));
    t.close();  // the close rule writes the same way

    char held[PATH_MAX] = {};
    QCOMPARE(::readlink(QFile::encodeName(link).constData(), held, sizeof held - 1), target.size());
    QCOMPARE(QByteArray(held), target);
    DataSet r(people());
    r.setFileName(real);
    r.open();
    QCOMPARE(names(r), words("a b c"));
    QStringList files = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    files.sort();
    QCOMPARE(files, QStringList({"hop.cds", "real", "t.cds"}));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden), QStringList{"t.cds"});
}

QTEST_GUILESS_MAIN(TestDataSet)
#include "tst_dataset.moc"
