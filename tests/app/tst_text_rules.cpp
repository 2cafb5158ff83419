/*
 * Data-driven Qt tests pin down the text helpers in TextRules: InStrRev's one-based last position,
 * reading the trailing number of a record line, building such a line, and trimming control
 * characters. Each _data method fills rows that its test method fetches column by column.
 */
#include <QtTest>

#include "app/TextRules.h"

class TestTextRules : public QObject {
    Q_OBJECT
private slots:
    void inStrRev_data();
    void inStrRev();
    void recordLineIdReadsTheNumber_data();
    void recordLineIdReadsTheNumber();
    void recordLineJoinsValuesWithIdLast();
    void trimBlanksRemovesControlCharacters();
};

// Positions are one-based and count from the start. The last '/' in "a/b/c.txt" is the fourth
// character, so the expected value is 4. A missing character gives -1, and so does an empty or
// null string.
void TestTextRules::inStrRev_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("c");
    QTest::addColumn<int>("position");
    QTest::newRow("path") << QStringLiteral("a/b/c.txt") << QChar(u'/') << 4;
    QTest::newRow("absent") << QStringLiteral("abc") << QChar(u'/') << -1;
    QTest::newRow("first character") << QStringLiteral("/abc") << QChar(u'/') << 1;
    QTest::newRow("empty") << QString() << QChar(u'/') << -1;
    QTest::newRow("record line") << QStringLiteral("Ann - 12") << QChar(u'-') << 5;
    QTest::newRow("case matters") << QStringLiteral("aAa") << QChar(u'A') << 2;
}

void TestTextRules::inStrRev() {
    QFETCH(QString, text);
    QFETCH(QChar, c);
    QFETCH(int, position);
    QCOMPARE(InStrRev(text, c), position);
}

// The id is the number after the last " - ", so hyphens inside values are ignored.
// "…/2016-06-04.pdf - 7" gives 7. A line with no dash, no number, or nothing after the dash gives
// no value, which the test maps to -1.
void TestTextRules::recordLineIdReadsTheNumber_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("id");  // -1: no number
    QTest::newRow("simple") << QStringLiteral("Ann - 12") << qint64(12);
    QTest::newRow("hyphen in a value") << QStringLiteral("2016-06-04.pdf - /x/2016-06-04.pdf - 7") << qint64(7);
    QTest::newRow("no dash") << QStringLiteral("Ann 12") << qint64(-1);
    QTest::newRow("not a number") << QStringLiteral("Jean-Luc") << qint64(-1);
    QTest::newRow("nothing after the dash") << QStringLiteral("Ann -") << qint64(-1);
}

void TestTextRules::recordLineIdReadsTheNumber() {
    QFETCH(QString, line);
    QFETCH(qint64, id);
    const std::optional<qint64> found = ::recordLineId(line);
    QCOMPARE(found.value_or(-1), id);
}

// The values are joined with " - " and the id goes last, so recordLineId reads back the same 3.
void TestTextRules::recordLineJoinsValuesWithIdLast() {
    const QString line = recordLine({QStringLiteral("a.txt"), QStringLiteral("/f/a.txt")}, 3);
    QCOMPARE(line, QStringLiteral("a.txt - /f/a.txt - 3"));
    QCOMPARE(recordLineId(line).value_or(-1), 3);
}

// Blanks and control characters go from both ends while inner spaces stay. A string of blanks
// alone compares equal to an empty QString.
void TestTextRules::trimBlanksRemovesControlCharacters() {
    QCOMPARE(trimBlanks(QStringLiteral("\t\x01 Ann B \r\n")), QStringLiteral("Ann B"));
    QCOMPARE(trimBlanks(QStringLiteral("   ")), QString());
}

QTEST_GUILESS_MAIN(TestTextRules)
#include "tst_text_rules.moc"
