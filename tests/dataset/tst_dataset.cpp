#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetFile.h"

namespace {

FieldDefs people() {
    return {{QStringLiteral("ID"), FieldType::AutoInc, 0},
            {QStringLiteral("Name"), FieldType::String, 10},
            {QStringLiteral("Active"), FieldType::Boolean, 0},
            {QStringLiteral("Born"), FieldType::DateTime, 0},
            {QStringLiteral("Size"), FieldType::LargeInt, 0}};
}

void addPerson(DataSet& t, const QString& name) {
    t.append();
    t.setValue(QStringLiteral("Name"), name);
    t.post();
}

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
        t.first();
        t.deleteRecord();
        t.saveToFile();
    }
    DataSet t(people());
    t.setFileName(path);
    t.open();
    QCOMPARE(t.recordCount(), 1);
    addPerson(t, QStringLiteral("c"));
    // The counter survives the file: the deleted rows' numbers are not reused.
    QCOMPARE(t.asLargeInt(QStringLiteral("ID")), 3);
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

QTEST_GUILESS_MAIN(TestDataSet)
#include "tst_dataset.moc"
