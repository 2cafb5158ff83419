#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/dataset/DataSet.h"
#include "tables/OpenTable.h"

namespace {

FieldDefs fields() {
    return {{QStringLiteral("ID"), FieldType::AutoInc, 0}, {QStringLiteral("Name"), FieldType::String, 20}};
}

}  // namespace

class TestOpenTable : public QObject {
    Q_OBJECT
private slots:
    void opensOrCreatesAndSetsTheIndex_data();
    void opensOrCreatesAndSetsTheIndex();
};

void TestOpenTable::opensOrCreatesAndSetsTheIndex_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("onlyWhenExisted");
    QTest::addColumn<QString>("index");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("existing file") << true << false << "Name" << QStringList{"Ann", "Bob", "Cid"};
    QTest::newRow("existing file, index only when it existed") << true << true << "Name" << QStringList{"Ann", "Bob", "Cid"};
    QTest::newRow("first start") << false << false << "Name" << QStringList{"Ann", "Bob", "Cid"};
    // A table created on a first start keeps its rows in the order of entry.
    QTest::newRow("first start, index only when it existed") << false << true << "" << QStringList{"Cid", "Ann", "Bob"};
}

void TestOpenTable::opensOrCreatesAndSetsTheIndex() {
    QFETCH(bool, fileExists);
    QFETCH(bool, onlyWhenExisted);
    QFETCH(QString, index);
    QFETCH(QStringList, order);
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Book.cds"));
    if (fileExists) {
        DataSet written(fields());
        written.setFileName(path);
        written.createDataSet();
        written.saveToFile();
    }
    DataSet table(fields());
    QCOMPARE(openOrCreateTable(table, root.path(), QStringLiteral("/"), {QStringLiteral("Book.cds"), QStringLiteral("Name"),
                                                                          onlyWhenExisted}),
             fileExists);
    QCOMPARE(table.fileName(), path);
    QVERIFY(table.active());
    QCOMPARE(table.indexFieldNames(), index);
    for (const char* name : {"Cid", "Ann", "Bob"}) {
        table.append();
        table.setValue(QStringLiteral("Name"), QString::fromLatin1(name));
        table.post();
    }
    QStringList rows;
    for (table.first(); !table.eof(); table.next()) rows << table.asString(QStringLiteral("Name"));
    QCOMPARE(rows, order);
    // Opening writes nothing: a created table gets its file only when written.
    QCOMPARE(QFile::exists(path), fileExists);
}

QTEST_GUILESS_MAIN(TestOpenTable)
#include "tst_open_table.moc"
