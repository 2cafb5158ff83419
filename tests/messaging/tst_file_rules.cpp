/*
 * Tests the rules behind the messaging code directly as free functions, with no window. It covers
 * the file kind taken from an extension, the candidate paths in a picture log line, the split of
 * tag text, the favorites and history line formats, the plain-text decision for raw bytes, and the
 * extension given to a saved picture.
 */
#include <QtTest>

#include "app/FileKinds.h"
#include "messaging/FileRules.h"

// FileKind has to be a declared metatype to serve as a QTest data column read by QFETCH.
Q_DECLARE_METATYPE(FileKind)

class TestFileRules : public QObject {
    Q_OBJECT
private slots:
    void classification_data();
    void classification();
    void logLinePaths_data();
    void logLinePaths();
    void tagTextSplitsAtFirstSeparator();
    void listLines();
    void plainText_data();
    void plainText();
    void pictureExtension_data();
    void pictureExtension();
};

void TestFileRules::classification_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<FileKind>("kind");
    QTest::newRow("upper case") << "/p/photo.JPG" << FileKind::Picture;
    QTest::newRow("lower case") << "/p/photo.jpg" << FileKind::Picture;
    QTest::newRow("mixed case") << "photo.Png" << FileKind::Picture;
    // The rows naming the last entry of each kind list check that the whole list is searched, not
    // just its start.
    QTest::newRow("last picture entry") << "icon.icns" << FileKind::Picture;
    QTest::newRow("no extension") << "/p/notes" << FileKind::None;
    QTest::newRow("dot at the end") << "/p/notes." << FileKind::None;
    // A dot in a folder name gives no extension, because only the file name's own dot counts.
    QTest::newRow("dot only in a folder") << "/p/v1.2/notes" << FileKind::None;
    QTest::newRow("table file") << "/p/History.cds" << FileKind::None;
    QTest::newRow("archive") << "/p/backup.zip" << FileKind::None;
    QTest::newRow("pdf is text") << "/p/report.pdf" << FileKind::Text;
    QTest::newRow("last text entry") << "letter.docx" << FileKind::Text;
    QTest::newRow("web page") << "index.HTML" << FileKind::Text;
    QTest::newRow("sound") << "song.Mp3" << FileKind::Media;
    QTest::newRow("last media entry") << "clip.m4v" << FileKind::Media;
    // Only the text after the last dot counts: zip makes this an archive even though jpg comes
    // earlier.
    QTest::newRow("last dot counts") << "archive.jpg.zip" << FileKind::None;
    QTest::newRow("empty") << "" << FileKind::None;
}

void TestFileRules::classification() {
    QFETCH(QString, path);
    QFETCH(FileKind, kind);
    const auto& p = FileKinds::pictures();
    const auto& m = FileKinds::media();
    const auto& t = FileKinds::text();
    // The three kind lists are passed as spans over the lists' own storage, in the order pictures,
    // media, text, and the comparison ignores case, as the mixed-case rows show.
    QCOMPARE(
        classifyExtension(fileExtension(path), std::span(p.constData(), p.size()),
                          std::span(m.constData(), m.size()), std::span(t.constData(), t.size())),
        kind);
}

// Each candidate is the line up to one of its " - " separators, trimmed. A line with n separators
// gives at most n candidates, ordered from shortest to longest.
void TestFileRules::logLinePaths_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("sent picture, worked example")
        << "/Users/me/pic.jpg - desk1 - Sent: 12/12/2026 10:00:00"
        << QStringList{"/Users/me/pic.jpg", "/Users/me/pic.jpg - desk1"};
    QTest::newRow("received picture, date with slashes")
        << "beach.jpg - Ann - 12/12/2026 10:00:00 - Received"
        << QStringList{"beach.jpg", "beach.jpg - Ann", "beach.jpg - Ann - 12/12/2026 10:00:00"};
    QTest::newRow("date with dashes and dots")
        << "beach.jpg - ann.smith - 2026-12-12 10.00.00 - Received"
        << QStringList{"beach.jpg", "beach.jpg - ann.smith",
                       "beach.jpg - ann.smith - 2026-12-12 10.00.00"};
    // A separator inside the file name yields a short first candidate, /p/Trip, so the real name
    // only appears as the second candidate.
    QTest::newRow("separator inside the name")
        << "/p/Trip - Day 1.jpg - Ann - Sent: 12/12/2026"
        << QStringList{"/p/Trip", "/p/Trip - Day 1.jpg", "/p/Trip - Day 1.jpg - Ann"};
    QTest::newRow("no separator") << "beach.jpg" << QStringList{};
    // The first separator has only a space before it, so that candidate is dropped. The second
    // candidate loses its leading spaces and becomes - Ann.
    QTest::newRow("blank name") << "  - Ann - Sent" << QStringList{"- Ann"};
}

void TestFileRules::logLinePaths() {
    QFETCH(QString, line);
    QFETCH(QStringList, paths);
    QCOMPARE(::logLinePaths(line), paths);
}

void TestFileRules::tagTextSplitsAtFirstSeparator() {
    // splitTagText splits at the first separator only, so the second part keeps its own
    // separators.
    const auto parts = splitTagText("beach.jpg - desk2 - x");
    QVERIFY(parts);
    QCOMPARE(parts->first, QStringLiteral("beach.jpg"));
    QCOMPARE(parts->second, QStringLiteral("desk2 - x"));
    // A bare hyphen without spaces is no separator, and an empty text gives no value either.
    QVERIFY(!splitTagText("beach.jpg-desk2"));
    QVERIFY(!splitTagText(QString()));
}

void TestFileRules::listLines() {
    QCOMPARE(favoriteLine("a.txt", "/f/a.txt", "12/12/2026 10:00:00", 4),
             QStringLiteral("a.txt - /f/a.txt - 12/12/2026 10:00:00 - 4"));
    // historyLine turns S into Sent and any other value, including x and an empty one, into
    // Received.
    QCOMPARE(historyLine("a.txt", "/f/a.txt", "S", "Bob", "d", 2),
             QStringLiteral("a.txt - /f/a.txt - Sent - Bob - d - 2"));
    QCOMPARE(historyLine("a.txt", "/f/a.txt", "R", "Bob", "d", 3),
             QStringLiteral("a.txt - /f/a.txt - Received - Bob - d - 3"));
    QCOMPARE(historyLine("a.txt", "/f/a.txt", "x", "Bob", "d", 5),
             QStringLiteral("a.txt - /f/a.txt - Received - Bob - d - 5"));
    QCOMPARE(historyLine("a.txt", "/f/a.txt", "", "Bob", "d", 6),
             QStringLiteral("a.txt - /f/a.txt - Received - Bob - d - 6"));
}

void TestFileRules::plainText_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("isText");
    QTest::addColumn<QString>("text");
    // decodePlainText returns no value for content it judges binary. Empty content counts as text
    // and decodes to an empty string.
    QTest::newRow("ascii") << QByteArray("line 1\nline 2\n") << true << "line 1\nline 2\n";
    QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9") << true << QString::fromUtf8("caf\xc3\xa9");
    // A byte that is not valid UTF-8 still decodes, to the same text as the UTF-8 row above.
    QTest::newRow("latin-1") << QByteArray("caf\xe9") << true << QString::fromUtf8("caf\xc3\xa9");
    QTest::newRow("empty") << QByteArray() << true << "";
    // The length 12 is given because the content holds zero bytes, and a QByteArray built from a
    // bare literal would stop at the first one.
    QTest::newRow("binary") << QByteArray("%PDF-1.7\n\x00\x01\x02", 12) << false << "";
}

void TestFileRules::plainText() {
    QFETCH(QByteArray, content);
    QFETCH(bool, isText);
    QFETCH(QString, text);
    const std::optional<QString> decoded = decodePlainText(content);
    QCOMPARE(decoded.has_value(), isText);
    if (isText) QCOMPARE(*decoded, text);
}

void TestFileRules::pictureExtension_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("saved");
    QTest::newRow("jpg kept") << "/p/beach.jpg"
                              << "/p/beach.jpg";
    QTest::newRow("png kept, any case") << "/p/beach.PNG"
                                        << "/p/beach.PNG";
    // Only a real picture extension is kept. Tag text after the name hides the jpg, so .jpg is
    // added, just as it is for a missing or non-picture extension.
    QTest::newRow("tag text as name") << "/p/beach.jpg - desk2"
                                      << "/p/beach.jpg - desk2.jpg";
    QTest::newRow("no extension") << "/p/beach"
                                  << "/p/beach.jpg";
    QTest::newRow("not a picture") << "/p/beach.txt"
                                   << "/p/beach.txt.jpg";
}

void TestFileRules::pictureExtension() {
    QFETCH(QString, path);
    QFETCH(QString, saved);
    QCOMPARE(withPictureExtension(path, "jpg"), saved);
}

QTEST_GUILESS_MAIN(TestFileRules)
#include "tst_file_rules.moc"
