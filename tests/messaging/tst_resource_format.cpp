#include <QtTest>

#include "messaging/ResourceFormat.h"

using namespace ResourceFormat;

class TestResourceFormat : public QObject {
    Q_OBJECT
private slots:
    void kindOfDescription_data();
    void kindOfDescription();
    void pictureSplitsAtTheFirstSeparator_data();
    void pictureSplitsAtTheFirstSeparator();
    void fileSplitsAtTheLastHyphen_data();
    void fileSplitsAtTheLastHyphen();
    void descriptionsOfTheSenders();
    void textPayloadBytes();
    void textPayloadDecoding_data();
    void textPayloadDecoding();
    void composeLines_data();
    void composeLines();
    void storableNames_data();
    void storableNames();
};

void TestResourceFormat::kindOfDescription_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("kind");
    QTest::newRow("picture") << "Photobeach.jpg - Ann" << int(Kind::Picture);
    QTest::newRow("text") << "TextAnn" << int(Kind::Text);
    QTest::newRow("file") << "Filea.txt - Ann" << int(Kind::File);
    QTest::newRow("account") << "EMail" << int(Kind::Account);
    QTest::newRow("account and one more") << "EMailx" << int(Kind::None);
    QTest::newRow("account other case") << "email" << int(Kind::None);
    QTest::newRow("text other case") << "textAnn" << int(Kind::None);
    QTest::newRow("empty") << "" << int(Kind::None);
}

void TestResourceFormat::kindOfDescription() {
    QFETCH(QString, description);
    QFETCH(int, kind);
    QCOMPARE(int(kindOf(description)), kind);
}

void TestResourceFormat::pictureSplitsAtTheFirstSeparator_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("split");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sender");
    QTest::newRow("plain") << "Photobeach.jpg - Ann" << true << "beach.jpg" << "Ann";
    QTest::newRow("separator in the name") << "Photoa - b.png - Ann" << true << "a" << "b.png - Ann";
    QTest::newRow("hyphen in the name") << "Photo2016-06-04.png - Ann " << true << "2016-06-04.png" << "Ann";
    QTest::newRow("no separator") << "Photobeach.jpg" << false << "" << "";
}

void TestResourceFormat::pictureSplitsAtTheFirstSeparator() {
    QFETCH(QString, description);
    QFETCH(bool, split);
    QFETCH(QString, name);
    QFETCH(QString, sender);
    const PictureParts parts = parsePicture(description);
    QCOMPARE(parts.split, split);
    QCOMPARE(parts.name, name);
    QCOMPARE(parts.sender, sender);
    QCOMPARE(parts.rest, description.mid(5));
}

void TestResourceFormat::fileSplitsAtTheLastHyphen_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("split");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sender");
    QTest::newRow("date name") << "File2016-06-04.pdf - Ann" << true << "2016-06-04.pdf" << "Ann";
    QTest::newRow("hyphen in the sender") << "Filenotes.txt - Jean-Luc" << true << "notes.txt - Jean" << "uc";
    QTest::newRow("path in the name") << "File/tmp/x/report.pdf - Ann" << true << "report.pdf" << "Ann";
    QTest::newRow("dot dot") << "File.. - Ann" << true << ".." << "Ann";
    QTest::newRow("no hyphen") << "Filereport.pdf" << false << "" << "";
}

void TestResourceFormat::fileSplitsAtTheLastHyphen() {
    QFETCH(QString, description);
    QFETCH(bool, split);
    QFETCH(QString, name);
    QFETCH(QString, sender);
    const FileParts parts = parseFile(description);
    QCOMPARE(parts.split, split);
    QCOMPARE(parts.name, name);
    QCOMPARE(parts.sender, sender);
}

void TestResourceFormat::descriptionsOfTheSenders() {
    QCOMPARE(fileDescription("/Users/ann/Docs/report.pdf", "Ann"), "Filereport.pdf - Ann");
    QCOMPARE(fileDescription("report.pdf", "Ann"), "Filereport.pdf - Ann");
    QCOMPARE(pictureDescription("beach.jpg - Ann"), "Photobeach.jpg - Ann");
    QCOMPARE(textDescription("0"), "Text0");
    QCOMPARE(textSender("TextAnn 57"), "Ann 57");
    const FileParts back = parseFile(fileDescription("/a/2016-06-04.pdf", "Ann"));
    QCOMPARE(back.name, "2016-06-04.pdf");
    QCOMPARE(back.sender, "Ann");
}

void TestResourceFormat::textPayloadBytes() {
    QCOMPARE(encodeLines({"hi", "there"}), QByteArray("\xEF\xBB\xBFhi\nthere"));
    QCOMPARE(decodeLines(encodeLines({"hi", "", QStringLiteral("Grüße")})), (QStringList{"hi", "", QStringLiteral("Grüße")}));
    QCOMPARE(decodeLines(encodeLines({"Work", "", ""})), (QStringList{"Work", "", ""}));
}

void TestResourceFormat::textPayloadDecoding_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("no byte-order mark") << QByteArray("a\nb") << QStringList{"a", "b"};
    QTest::newRow("CR LF") << QByteArray("\xEF\xBB\xBF" "a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("empty last line") << QByteArray("a\nb\n") << QStringList{"a", "b", ""};
    QTest::newRow("CR") << QByteArray("a\rb") << QStringList{"a", "b"};
    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("only the mark") << QByteArray("\xEF\xBB\xBF") << QStringList{};
    QTest::newRow("UTF-16 LE mark") << QByteArray("\xFF\xFEh\0\xFC\0\n\0x\0", 10) << QStringList{"h\u00fc", "x"};
    QTest::newRow("UTF-16 BE mark") << QByteArray("\xFE\xFF\0h\0\xFC\0\r\0\n\0x", 12) << QStringList{"h\u00fc", "x"};
}

void TestResourceFormat::composeLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one line") << "hi" << QStringList{"hi"};
    QTest::newRow("final line break") << "hi\nthere\n" << QStringList{"hi", "there"};
    QTest::newRow("empty line inside") << "hi\n\nthere" << QStringList{"hi", "", "there"};
    QTest::newRow("two final breaks") << "hi\n\n" << QStringList{"hi", ""};
    QTest::newRow("only a break") << "\n" << QStringList{""};
}

void TestResourceFormat::composeLines() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(ResourceFormat::composeLines(text), lines);
}

void TestResourceFormat::textPayloadDecoding() {
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, lines);
    QCOMPARE(decodeLines(payload), lines);
}

void TestResourceFormat::storableNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("storable");
    QTest::newRow("plain") << "report.pdf" << true;
    QTest::newRow("numbered") << "report.pdf@2" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("separator") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << true;
    QTest::newRow("control character") << QString::fromUtf8("a\0b", 3) << false;
    QTest::newRow("right-to-left override") << QStringLiteral("txt.\u202Eexe") << false;
}

void TestResourceFormat::storableNames() {
    QFETCH(QString, name);
    QFETCH(bool, storable);
    QCOMPARE(refusedFileName(name).isEmpty(), storable);
}

QTEST_GUILESS_MAIN(TestResourceFormat)
#include "tst_resource_format.moc"
