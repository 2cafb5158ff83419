#include <sys/stat.h>
#include <zip.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "platform/zip/ZipError.h"
#include "platform/zip/ZipReader.h"
#include "platform/zip/ZipWriter.h"

using namespace Qt::StringLiterals;

namespace {

struct RawEntry {
    QString name;
    QByteArray data;
    bool symbolicLink = false;
};

// Builds an archive with libzip itself, so that names the writer refuses can be stored.
void writeRawArchive(const QString& path, const QList<RawEntry>& entries,
                     zip_int32_t method = ZIP_CM_DEFLATE) {
    int code = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    QVERIFY(archive);
    for (const RawEntry& entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        zip_int64_t index;
        if (entry.name.endsWith(u'/')) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.data.constData(),
                                                     zip_uint64_t(entry.data.size()), 0);
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
            QVERIFY(zip_set_file_compression(archive, zip_uint64_t(index), method, 0) == 0);
        }
        QVERIFY2(index >= 0, zip_strerror(archive));
        if (entry.symbolicLink) {
            QVERIFY(zip_file_set_external_attributes(archive, zip_uint64_t(index), 0,
                                                     ZIP_OPSYS_UNIX,
                                                     zip_uint32_t(S_IFLNK | 0777) << 16) == 0);
        }
    }
    QVERIFY2(zip_close(archive) == 0, zip_strerror(archive));
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// Every path below `folder`, relative to it, files and folders alike.
QStringList treeOf(const QString& folder) {
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) paths << QDir(folder).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

}  // namespace

class TestZipArchive : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_target;   // extraction folder
    QString m_outside;  // a sibling that nothing may reach
    QString m_archive;

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        m_target = m_dir.filePath(u"target"_s);
        m_outside = m_dir.filePath(u"outside"_s);
        m_archive = m_dir.filePath(u"test.zip"_s);
        QDir(m_target).removeRecursively();
        QDir(m_outside).removeRecursively();
        QFile::remove(m_archive);
        QVERIFY(QDir().mkpath(m_target) && QDir().mkpath(m_outside));
    }

    void roundTrip() {
        const QByteArray big = QByteArray("compressible line\n").repeated(20000);
        writeFile(m_dir.filePath(u"a.txt"_s), "hello");
        writeFile(m_dir.filePath(u"big.bin"_s), big);
        {
            ZipWriter writer(m_archive);
            writer.addFile(m_dir.filePath(u"a.txt"_s), u"a.txt"_s);
            writer.addFile(m_dir.filePath(u"big.bin"_s), u"docs/inner/big.bin"_s);
            writer.addFile(m_dir.filePath(u"a.txt"_s), u"Größe €.txt"_s);
            writer.close();
        }
        QVERIFY(QFileInfo(m_archive).size() < big.size() / 10);

        ZipReader reader(m_archive);
        QCOMPARE(reader.entryCount(), 3);
        const QStringList names{u"a.txt"_s, u"docs/inner/big.bin"_s, u"Größe €.txt"_s};
        QCOMPARE(reader.entryNames(), names);
        const QStringList written = reader.extractAll(m_target, Overwrite::Refuse);
        QCOMPARE(written.size(), 3);
        QCOMPARE(written[1], m_target + u"/docs/inner/big.bin"_s);
        QCOMPARE(contentOf(m_target + u"/a.txt"_s), "hello");
        QCOMPARE(contentOf(m_target + u"/docs/inner/big.bin"_s), big);
        QCOMPARE(contentOf(m_target + u"/Größe €.txt"_s), "hello");

        int code = 0;
        zip_t* raw = zip_open(QFile::encodeName(m_archive).constData(), ZIP_RDONLY, &code);
        QVERIFY(raw);
        for (zip_uint64_t i = 0; i < 3; ++i) {
            zip_stat_t stat;
            QCOMPARE(zip_stat_index(raw, i, 0, &stat), 0);
            QCOMPARE(stat.comp_method, zip_uint16_t(ZIP_CM_DEFLATE));
        }
        zip_discard(raw);
    }

    void folderEntriesAreCreated() {
        writeRawArchive(m_archive, {{u"empty/"_s, {}}, {u"x/y/z.txt"_s, "z"}});
        ZipReader reader(m_archive);
        QCOMPARE(reader.entryNames(), (QStringList{u"empty/"_s, u"x/y/z.txt"_s}));
        QCOMPARE(reader.extractAll(m_target, Overwrite::Refuse),
                 QStringList{m_target + u"/x/y/z.txt"_s});
        QCOMPARE(treeOf(m_target), (QStringList{u"empty"_s, u"x"_s, u"x/y"_s, u"x/y/z.txt"_s}));
    }

    // Zip Slip: each archive holds a harmless entry first; nothing at all may be written.
    void refusesEntriesLeadingOutside_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("symbolicLink");
        QTest::newRow("parent step") << u"../outside/evil.txt"_s << false;
        QTest::newRow("parent step inside") << u"a/../../outside/evil.txt"_s << false;
        QTest::newRow("absolute") << u"%OUTSIDE%/evil.txt"_s << false;
        QTest::newRow("backslash") << u"..\\outside\\evil.txt"_s << false;
        QTest::newRow("current folder") << u"./evil.txt"_s << false;
        QTest::newRow("empty part") << u"a//evil.txt"_s << false;
        QTest::newRow("symbolic link") << u"link"_s << true;
    }

    void refusesEntriesLeadingOutside() {
        QFETCH(QString, name);
        QFETCH(bool, symbolicLink);
        name.replace(u"%OUTSIDE%"_s, m_outside);
        QList<RawEntry> entries{{u"harmless.txt"_s, "ok"}, {name, "../outside", symbolicLink}};
        if (symbolicLink) entries << RawEntry{u"link/evil.txt"_s, "evil"};
        writeRawArchive(m_archive, entries);

        ZipReader reader(m_archive);
        QVERIFY_THROWS_EXCEPTION(UnsafeNameError, reader.extractAll(m_target, Overwrite::Replace));
        QCOMPARE(treeOf(m_target), QStringList());
        QCOMPARE(treeOf(m_outside), QStringList());
    }

    void refusesSymbolicLinksAlreadyInTheFolder_data() {
        QTest::addColumn<QString>("linkTarget");
        QTest::addColumn<QString>("entry");
        QTest::newRow("link to a folder") << u"%OUTSIDE%"_s << u"link/evil.txt"_s;
        QTest::newRow("link to a file") << u"%OUTSIDE%/victim.txt"_s << u"link"_s;
    }

    void refusesSymbolicLinksAlreadyInTheFolder() {
        QFETCH(QString, linkTarget);
        QFETCH(QString, entry);
        writeFile(m_outside + u"/victim.txt"_s, "kept");
        QVERIFY(QFile::link(linkTarget.replace(u"%OUTSIDE%"_s, m_outside), m_target + u"/link"_s));
        writeRawArchive(m_archive, {{entry, "evil"}});

        ZipReader reader(m_archive);
        QVERIFY_THROWS_EXCEPTION(UnsafeNameError, reader.extractAll(m_target, Overwrite::Replace));
        QCOMPARE(treeOf(m_outside), QStringList{u"victim.txt"_s});
        QCOMPARE(contentOf(m_outside + u"/victim.txt"_s), "kept");
    }

    void existingFilesAreReplacedOnlyWhenAsked() {
        writeFile(m_target + u"/a.txt"_s, "old");
        writeRawArchive(m_archive, {{u"b.txt"_s, "b"}, {u"a.txt"_s, "new"}});
        ZipReader reader(m_archive);

        QVERIFY_THROWS_EXCEPTION(FileWriteError, reader.extractAll(m_target, Overwrite::Refuse));
        QCOMPARE(treeOf(m_target), QStringList{u"a.txt"_s});
        QCOMPARE(contentOf(m_target + u"/a.txt"_s), "old");

        reader.extractAll(m_target, Overwrite::Replace);
        QCOMPARE(contentOf(m_target + u"/a.txt"_s), "new");
        QCOMPARE(contentOf(m_target + u"/b.txt"_s), "b");
    }

    void refusesAmbiguousArchives_data() {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("one name twice") << QStringList{u"a.txt"_s, u"a.txt"_s};
        QTest::newRow("file and folder") << QStringList{u"a"_s, u"a/b.txt"_s};
        QTest::newRow("folder entry and file") << QStringList{u"a/"_s, u"a"_s};
    }

    void refusesAmbiguousArchives() {
        QFETCH(QStringList, names);
        // libzip stores no name twice: the second is written as "#..." and patched afterwards.
        QList<RawEntry> entries;
        for (const QString& name : names) {
            const bool repeated = std::any_of(entries.cbegin(), entries.cend(),
                                              [&](const RawEntry& e) { return e.name == name; });
            entries << RawEntry{repeated ? u'#' + name.mid(1) : name, "x"};
        }
        writeRawArchive(m_archive, entries);
        QByteArray bytes = contentOf(m_archive);
        for (const RawEntry& entry : entries) {
            if (entry.name.startsWith(u'#'))
                bytes.replace(entry.name.toUtf8(), names.first().toUtf8());
        }
        writeFile(m_archive, bytes);

        ZipReader reader(m_archive);
        QCOMPARE(reader.entryNames(), names);
        QVERIFY_THROWS_EXCEPTION(ZipError, reader.extractAll(m_target, Overwrite::Replace));
        QCOMPARE(treeOf(m_target), QStringList());
    }

    void limitsBoundTheExtraction() {
        writeRawArchive(m_archive, {{u"a.txt"_s, QByteArray(600, 'a')}, {u"b.txt"_s, "b"}});
        ZipReader reader(m_archive);
        QVERIFY_THROWS_EXCEPTION(ZipError,
                                 reader.extractAll(m_target, Overwrite::Refuse, {1, 1000}));
        QVERIFY_THROWS_EXCEPTION(ZipError,
                                 reader.extractAll(m_target, Overwrite::Refuse, {10, 500}));
        QCOMPARE(treeOf(m_target), QStringList());
        QCOMPARE(reader.extractAll(m_target, Overwrite::Refuse, {2, 601}).size(), 2);
    }

    // An archive of a few KiB must not be able to write gigabytes.
    void expansionRatioIsBounded_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("maxRatio");
        QTest::addColumn<bool>("extracted");
        const QByteArray zeros(2 << 20, '\0');
        QByteArray noise(2 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + i / 13) % 251);
        QTest::newRow("2 MiB of zeros, default cap") << zeros << ZipLimits{}.maxRatio << false;
        QTest::newRow("2 MiB of zeros, cap raised") << zeros << qint64(5000) << true;
        QTest::newRow("2 MiB of varied bytes") << noise << ZipLimits{}.maxRatio << true;
        QTest::newRow("small repeated file") << QByteArray(500000, 'x') << ZipLimits{}.maxRatio << true;
    }
    void expansionRatioIsBounded() {
        QFETCH(QByteArray, data);
        QFETCH(qint64, maxRatio);
        QFETCH(bool, extracted);
        writeRawArchive(m_archive, {{u"a.bin"_s, data}});
        ZipLimits limits;
        limits.maxRatio = maxRatio;
        ZipReader reader(m_archive);
        if (extracted) {
            reader.extractAll(m_target, Overwrite::Refuse, limits);
            QCOMPARE(contentOf(m_target + u"/a.bin"_s), data);
        } else {
            try {
                reader.extractAll(m_target, Overwrite::Refuse, limits);
                QFAIL("an entry expanding past the cap was extracted");
            } catch (const ZipError& error) {
                QVERIFY2(QByteArray(error.what()).contains("times its stored size"), error.what());
            }
            QCOMPARE(treeOf(m_target), QStringList());
        }
    }

    // Many entries each just under the per-entry floor cannot add up past the ratio either.
    void wholeArchiveRatioIsBounded_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("extracted");
        const QByteArray justUnderFloor(ZipLimits{}.ratioFloor - 1, '\0');
        QByteArray noise(ZipLimits{}.ratioFloor - 1, Qt::Uninitialized);
        for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + i / 13) % 251);
        QTest::newRow("8 entries of zeros under the floor") << 8 << justUnderFloor << false;
        QTest::newRow("8 entries of varied bytes") << 8 << noise << true;
        QTest::newRow("small total of zeros") << 100 << QByteArray(10000, '\0') << true;
    }
    void wholeArchiveRatioIsBounded() {
        QFETCH(int, entries);
        QFETCH(QByteArray, data);
        QFETCH(bool, extracted);
        QList<RawEntry> raw;
        for (int i = 0; i < entries; ++i) raw.append({u"f%1.bin"_s.arg(i), data});
        writeRawArchive(m_archive, raw);
        ZipReader reader(m_archive);
        if (extracted) {
            QCOMPARE(reader.extractAll(m_target, Overwrite::Refuse).size(), entries);
            return;
        }
        try {
            reader.extractAll(m_target, Overwrite::Refuse);
            QFAIL("an archive expanding past the cap as a whole was extracted");
        } catch (const ZipError& error) {
            QVERIFY2(QByteArray(error.what()).contains("times the archive's size"), error.what());
        }
        QCOMPARE(treeOf(m_target), QStringList());
    }

    void corruptDataLeavesNoFile() {
        writeRawArchive(m_archive, {{u"a.txt"_s, "hello zip world"}}, ZIP_CM_STORE);
        QByteArray bytes = contentOf(m_archive);
        const qsizetype at = bytes.indexOf("hello zip world");
        QVERIFY(at > 0);
        bytes[at] = 'J';
        writeFile(m_archive, bytes);

        ZipReader reader(m_archive);
        QVERIFY_THROWS_EXCEPTION(ZipError, reader.extractAll(m_target, Overwrite::Refuse));
        QCOMPARE(treeOf(m_target), QStringList());
    }

    // A size stated too small must not let more data past the limits checked against it.
    void dataPastItsStatedSizeIsNotWritten() {
        writeRawArchive(m_archive, {{u"a.bin"_s, QByteArray(1 << 20, '\0')}});
        QByteArray bytes = contentOf(m_archive);
        const qsizetype central = bytes.indexOf("PK\x01\x02");
        QVERIFY(bytes.startsWith("PK\x03\x04") && central > 0);
        // The uncompressed size, in the local header and in the central directory.
        qToLittleEndian<quint32>(100, bytes.data() + 22);
        qToLittleEndian<quint32>(100, bytes.data() + central + 24);
        writeFile(m_archive, bytes);

        ZipReader reader(m_archive);
        try {
            reader.extractAll(m_target, Overwrite::Refuse, {10, 1000});
            QFAIL("data past the stated size was extracted");
        } catch (const ZipError& error) {
            QVERIFY2(QByteArray(error.what()).contains("longer than the archive says"),
                     error.what());
        }
        QCOMPARE(treeOf(m_target), QStringList());
    }

    void refusesEncryptedEntries() {
        int code = 0;
        zip_t* archive =
            zip_open(QFile::encodeName(m_archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        const zip_int64_t index =
            zip_file_add(archive, "secret.txt", zip_source_buffer(archive, "secret", 6, 0), 0);
        if (zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256, "password") !=
            0) {
            zip_discard(archive);
            QSKIP("this libzip cannot encrypt");
        }
        QCOMPARE(zip_close(archive), 0);
        ZipReader reader(m_archive);
        QVERIFY_THROWS_EXCEPTION(ZipError, reader.extractAll(m_target, Overwrite::Refuse));
        QCOMPARE(treeOf(m_target), QStringList());
    }

    void unreadableArchivesAreErrors_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not an archive") << QByteArray("just some text, not a zip archive");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("missing") << QByteArray("-");
    }

    void unreadableArchivesAreErrors() {
        QFETCH(QByteArray, content);
        if (content != "-") writeFile(m_archive, content);
        try {
            ZipReader reader(m_archive);
            QFAIL("opened");
        } catch (const ZipError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(m_archive), error.what());
        }
    }

    void truncatedArchiveIsAnError() {
        writeRawArchive(m_archive, {{u"a.txt"_s, QByteArray(5000, 'x')}});
        writeFile(m_archive, contentOf(m_archive).chopped(30));
        QVERIFY_THROWS_EXCEPTION(ZipError, ZipReader{m_archive});
    }

    void writerRefusals() {
        const QString source = m_dir.filePath(u"a.txt"_s);
        writeFile(source, "a");
        writeFile(m_archive, "previous content");
        {
            ZipWriter writer(m_archive);
            QVERIFY_THROWS_EXCEPTION(UnsafeNameError, writer.addFile(source, u"../a.txt"_s));
            QVERIFY_THROWS_EXCEPTION(UnsafeNameError, writer.addFile(source, u"/a.txt"_s));
            QVERIFY_THROWS_EXCEPTION(ZipError,
                                     writer.addFile(m_dir.filePath(u"missing.txt"_s), u"m.txt"_s));
            QVERIFY_THROWS_EXCEPTION(ZipError, writer.addFile(m_dir.path(), u"folder"_s));
            QVERIFY_THROWS_EXCEPTION(ZipError, writer.close());  // nothing added
        }
        QCOMPARE(contentOf(m_archive), "previous content");

        ZipWriter writer(m_archive);
        writer.addFile(source, u"a.txt"_s);
        QVERIFY_THROWS_EXCEPTION(ZipError, writer.addFile(source, u"a.txt"_s));
        writer.close();
        QCOMPARE(ZipReader(m_archive).entryNames(), QStringList{u"a.txt"_s});

        QVERIFY_THROWS_EXCEPTION(ZipError, ZipWriter(m_dir.filePath(u"missing/x.zip"_s)));
    }

    void sourceVanishingBeforeCloseKeepsTheOldArchive() {
        const QString source = m_dir.filePath(u"gone.txt"_s);
        writeFile(source, "a");
        writeFile(m_archive, "previous content");
        ZipWriter writer(m_archive);
        writer.addFile(source, u"gone.txt"_s);
        QVERIFY(QFile::remove(source));
        QVERIFY_THROWS_EXCEPTION(ZipError, writer.close());
        QCOMPARE(contentOf(m_archive), "previous content");
    }
};

QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_zip_archive.moc"
