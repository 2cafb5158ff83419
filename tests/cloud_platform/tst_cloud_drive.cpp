#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

#include "platform/cloud/BoxClient.h"
#include "platform/cloud/CloudError.h"
#include "tests/cloud_platform/CloudTestSupport.h"
#include "tests/fakes/cloud/FakeBoxServer.h"
#include "tests/fakes/cloud/FakeGoogleDriveServer.h"
#include "tests/fakes/cloud/FakeOneDriveServer.h"

Q_DECLARE_METATYPE(FakeCloudServer::HostileListing)

namespace {

const CloudItem* byName(const std::vector<CloudItem>& items, const QString& name) {
    for (const CloudItem& item : items) {
        if (item.fileName == name) return &item;
        if (const CloudItem* found = byName(item.children, name)) return found;
    }
    return nullptr;
}

// "path|kind|size|parent name" per item, parents before children, as the fake holds them.
QStringList describeFake(const FakeDrive& drive, const QString& folderId) {
    QStringList lines;
    for (const FakeItem* item : drive.children(folderId)) {
        const FakeItem* parent = drive.item(item->parentId);
        lines << QStringLiteral("%1|%2|%3|%4")
                     .arg(drive.pathOf(item->id), item->folder ? u"folder" : u"file")
                     .arg(item->folder ? 0 : item->size)
                     .arg(parent->id == drive.rootId() ? QString() : parent->name);
        if (item->folder) lines << describeFake(drive, item->id);
    }
    return lines;
}

// The same for the client's tree; also checks that ids and parents are consistent.
QStringList describeTree(const std::vector<CloudItem>& items, const CloudItem* parent) {
    QStringList lines;
    for (const CloudItem& item : items) {
        if (item.parentId != (parent ? parent->id : QString()))
            lines << QStringLiteral("wrong parent of ") + item.fileName;
        lines << QStringLiteral("%1|%2|%3|%4")
                     .arg(item.path, item.isFolder() ? u"folder" : u"file")
                     .arg(item.size)
                     .arg(parent ? parent->fileName : QString());
        lines << describeTree(item.children, &item);
    }
    return lines;
}

// Alpha/ (a1.txt a2.txt a3.txt Beta/ (b1.bin b2.bin)), Gamma/, r1.txt r2.txt r3.txt
void fillDrive(FakeDrive& drive) {
    const QString root = drive.rootId();
    const QString alpha = drive.addFolder(root, QStringLiteral("Alpha"));
    for (int i = 1; i <= 3; ++i)
        drive.addFile(alpha, QStringLiteral("a%1.txt").arg(i), testBytes(100 * i, i));
    const QString beta = drive.addFolder(alpha, QStringLiteral("Beta"));
    drive.addFile(beta, QStringLiteral("b1.bin"), testBytes(10, 7));
    drive.addFile(beta, QStringLiteral("b2.bin"), testBytes(20, 8));
    drive.addFolder(root, QStringLiteral("Gamma"));
    for (int i = 1; i <= 3; ++i)
        drive.addFile(root, QStringLiteral("r%1.txt").arg(i), testBytes(i, 10 + i));
}

// A rig whose drive holds fillDrive()'s tree, signed in, with the tree loaded by the client.
struct FilledRig : Rig {
    explicit FilledRig(CloudService service) : Rig(service) {
        fillDrive(fake->drive());
        seedTokens();
        client->getDriveInfo();
    }

    // The loaded item called `name`.
    CloudItem item(const QString& name) const {
        const CloudItem* found = byName(client->items(), name);
        if (!found) qFatal("the drive has no %s", qPrintable(name));
        return *found;
    }
};

// `at` in one of the three forms of an HTTP-date: "IMF-fixdate", "rfc850" or "asctime".
QByteArray httpDate(const QDateTime& at, const char* form) {
    const QLocale c = QLocale::c();
    const QDateTime utc = at.toUTC();
    const QByteArray name(form);
    QString text;
    if (name == "IMF-fixdate")
        text = c.toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    else if (name == "rfc850")
        text = c.toString(utc, QStringLiteral("dddd, dd-MMM-yy hh:mm:ss 'GMT'"));
    else  // asctime: the day padded with a blank
        text = c.toString(utc, QStringLiteral("ddd MMM ")) +
               QString::number(utc.date().day()).rightJustified(2, u' ') +
               c.toString(utc, QStringLiteral(" hh:mm:ss yyyy"));
    return text.toLatin1();
}

// The services whose upload parts go side by side.
void addSideBySideRows() {
    QTest::addColumn<CloudService>("service");
    QTest::newRow("Box") << CloudService::Box;
    QTest::newRow("Dropbox") << CloudService::Dropbox;
}

// A signed-in rig whose uploads go in parts of 4 MiB, with a local file of `size` bytes.
struct PartsRig : Rig {
    PartsRig(CloudService service, qint64 size) : Rig(service) {
        seedTokens();
        if (service == CloudService::Box)
            static_cast<FakeBoxServer&>(*fake).setPartSize(4 * 1024 * 1024);
        content = testBytes(size, 9);
        path = writeTestFile(local, QStringLiteral("big.bin"), content);
    }

    // Runs `step` once, when the upload has sent its first bytes.
    void onFirstProgress(std::function<void()> step) {
        QObject::connect(client.get(), &CloudClient::uploadProgress, client.get(),
                         [step = std::move(step), done = false](const QString&, qint64 at) mutable {
                             if (at > 0 && !std::exchange(done, true)) step();
                         });
    }

    QTemporaryDir local;
    QByteArray content;
    QString path;
};

}  // namespace

class TestCloudDrive : public QObject {
    Q_OBJECT
private slots:
    void listsWholeTreeWithPaging_data() { addServiceRows(); }
    void listsWholeTreeWithPaging();
    void createsFoldersAtRootAndInside_data() { addServiceRows(); }
    void createsFoldersAtRootAndInside();
    void refusesNamesThatWouldMoveThePath();
    void uploadsWithProgress_data();
    void uploadsWithProgress();
    void uploadNeverReplacesAFile_data();
    void uploadNeverReplacesAFile();
    void downloadsToTheGivenPathOnly_data() { addServiceRows(); }
    void downloadsToTheGivenPathOnly();
    void failedDownloadKeepsTheOldFile();
    void downloadStreamsLargeFiles();
    void deletesFilesAndFolders_data() { addServiceRows(); }
    void deletesFilesAndFolders();
    void retriesRateLimitedRequests_data();
    void retriesRateLimitedRequests();
    void givesUpAfterBoundedRetries();
    void waitsAsRetryAfterSays_data();
    void waitsAsRetryAfterSays();
    void otherForbiddenAnswersAreNotRetried();
    void hostileListingsEnd_data();
    void hostileListingsEnd();
    void driveOfManyFoldersLists_data() { addServiceRows(); }
    void driveOfManyFoldersLists();
    void requestThatDripsIsStopped_data() { addServiceRows(); }
    void requestThatDripsIsStopped();
    void slowTransfersAreStopped_data() { addServiceRows("upload", "download", "upload"); }
    void slowTransfersAreStopped();
    void previewLinkFetchesThePicture_data() { addServiceRows(); }
    void previewLinkFetchesThePicture();
    void boxFileInfoAndExistingShare();
    void boxCommitStillProcessingIsAskedAgain_data();
    void boxCommitStillProcessingIsAskedAgain();
    void googleDocumentsAndShortcuts();
    void resumesInterruptedUploads_data();
    void resumesInterruptedUploads();
    void boxPartHeldWithOtherContentIsReported();
    void partsSideBySideGoOnAfterTheTokenExpires_data() { addSideBySideRows(); }
    void partsSideBySideGoOnAfterTheTokenExpires();
    void refusedPartEndsTheUploadWithoutTheRest();
    void fileShortenedDuringAnUploadIsReported_data() { addSideBySideRows(); }
    void fileShortenedDuringAnUploadIsReported();
    void dropboxRefusesTheSameContentUnderItsName();
    void inputDuringARequestIsDropped();
    void mainPathsOverTls_data() { addServiceRows("http2", "HTTP/1.1", "HTTP/2"); }
    void mainPathsOverTls();
};

void TestCloudDrive::listsWholeTreeWithPaging() {
    QFETCH(CloudService, service);
    Rig rig(service);
    fillDrive(rig.fake->drive());
    rig.fake->setPageSize(2);
    rig.seedTokens();

    rig.client->getDriveInfo();
    QCOMPARE(describeTree(rig.client->items(), nullptr),
             describeFake(rig.fake->drive(), rig.fake->drive().rootId()));
    const CloudItem* a1 = byName(rig.client->items(), QStringLiteral("a1.txt"));
    QVERIFY(a1->modifiedDate.isValid());
    QCOMPARE(a1->creationDate.isValid(), service != CloudService::Dropbox);
    QCOMPARE(rig.client->findItem(a1->id), a1);
    // In pages: more requests than folders.
    const int folders = 4;
    QVERIFY(rig.fake->requests().size() > folders + 1);
}

void TestCloudDrive::createsFoldersAtRootAndInside() {
    QFETCH(CloudService, service);
    FilledRig rig(service);
    const CloudItem alpha = rig.item(QStringLiteral("Alpha"));
    const CloudItem a2 = rig.item(QStringLiteral("a2.txt"));

    const CloudItem top = rig.client->createFolder(nullptr, QStringLiteral("Neuer Ordner ü"));
    const CloudItem inner = rig.client->createFolder(&alpha, QStringLiteral("Inner"));
    const CloudItem beside = rig.client->createFolder(&a2, QStringLiteral("Beside"));

    QVERIFY(top.isFolder());
    QCOMPARE(top.parentId, QString());
    QCOMPARE(inner.parentId, alpha.id);
    QCOMPARE(inner.path, QStringLiteral("/Alpha/Inner"));
    QCOMPARE(beside.parentId, alpha.id);  // a file's folder
    QCOMPARE(rig.client->items().back().id, top.id);
    QVERIFY(byName(rig.client->findItem(alpha.id)->children, QStringLiteral("Inner")));

    // The service holds the same tree.
    const FakeDrive& drive = rig.fake->drive();
    QVERIFY(drive.isFolder(top.id));
    QCOMPARE(drive.item(top.id)->parentId, drive.rootId());
    QCOMPARE(drive.item(inner.id)->parentId, drive.item(alpha.id)->id);
    QCOMPARE(drive.item(beside.id)->parentId, drive.item(alpha.id)->id);
    const QStringList before = describeTree(rig.client->items(), nullptr);
    rig.client->getDriveInfo();
    QCOMPARE(describeTree(rig.client->items(), nullptr), before);
}

void TestCloudDrive::refusesNamesThatWouldMoveThePath() {
    Rig rig(CloudService::OneDrive);
    rig.seedTokens();
    rig.fake->clearRequests();
    for (const QString& name :
         {QString(), QStringLiteral("  "), QStringLiteral(".."), QStringLiteral("a/b"),
          QStringLiteral("a\\b"), QStringLiteral("line\nbreak")})
        QVERIFY_THROWS_EXCEPTION(CloudError, rig.client->createFolder(nullptr, name));
    QVERIFY(rig.fake->requests().isEmpty());
}

void TestCloudDrive::uploadsWithProgress_data() {
    QTest::addColumn<CloudService>("service");
    QTest::addColumn<qint64>("size");
    for (const ServiceRow& entry : kServiceRows) {
        QTest::addRow("%s small", entry.name) << entry.service << qint64(300 * 1024);
        QTest::addRow("%s empty", entry.name) << entry.service << qint64(0);
        QTest::addRow("%s chunked", entry.name) << entry.service << qint64(2600 * 1024 + 123);
    }
}

void TestCloudDrive::uploadsWithProgress() {
    QFETCH(CloudService, service);
    QFETCH(qint64, size);
    FilledRig rig(service);
    if (service == CloudService::Box)
        static_cast<FakeBoxServer&>(*rig.fake).setPartSize(512 * 1024);
    const CloudItem alpha = rig.item(QStringLiteral("Alpha"));
    QTemporaryDir local;
    const QByteArray content = testBytes(size, 42);
    const QString path = writeTestFile(local, QStringLiteral("Résumé 2024.bin"), content);
    QSignalSpy progress(rig.client.get(), &CloudClient::uploadProgress);
    rig.fake->clearRequests();

    const CloudItem uploaded = rig.client->upload(&alpha, path);

    QCOMPARE(uploaded.fileName, QStringLiteral("Résumé 2024.bin"));
    QCOMPARE(uploaded.size, size);
    QCOMPARE(uploaded.parentId, alpha.id);
    QCOMPARE(rig.fake->drive().content(uploaded.id), content);
    QCOMPARE(rig.fake->drive().item(uploaded.id)->parentId, rig.fake->drive().item(alpha.id)->id);
    QVERIFY(byName(rig.client->findItem(alpha.id)->children, uploaded.fileName));

    // Progress: from 0 up to the whole size, never backwards, one total throughout.
    QVERIFY(!progress.isEmpty());
    qint64 last = -1;
    for (const QList<QVariant>& event : std::as_const(progress)) {
        QCOMPARE(event.at(0).toString(), path);
        QVERIFY(event.at(1).toLongLong() > last);
        last = event.at(1).toLongLong();
        QCOMPARE(event.at(2).toLongLong(), size);
    }
    QCOMPARE(progress.first().at(1).toLongLong(), 0);
    QCOMPARE(last, size);

    const bool chunked = size > rig.config.largeFileThreshold;
    const QList<FakeRequestRecord> parts =
        service == CloudService::Box           ? rig.fake->requestsTo("/files/upload_sessions/")
        : service == CloudService::Dropbox     ? rig.fake->requestsTo("/upload_session/")
        : service == CloudService::GoogleDrive ? rig.fake->requestsTo("/upload/drive/v3/files")
                                               : rig.fake->requestsTo("/upload/session/");
    QCOMPARE(parts.size() > 2, chunked);
    if (chunked) QVERIFY(progress.size() >= parts.size() - 1);
    if (service == CloudService::OneDrive && chunked) {
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QVERIFY(parts[i].header("Authorization").isEmpty());
            QVERIFY(i == parts.size() - 1 || parts[i].bodySize % (320 * 1024) == 0);
        }
    }
}

void TestCloudDrive::uploadNeverReplacesAFile_data() {
    QTest::addColumn<CloudService>("service");
    QTest::newRow("Box") << CloudService::Box;
    QTest::newRow("Dropbox") << CloudService::Dropbox;
    QTest::newRow("OneDrive") << CloudService::OneDrive;
}

void TestCloudDrive::uploadNeverReplacesAFile() {
    QFETCH(CloudService, service);
    FilledRig rig(service);
    const CloudItem r1 = rig.item(QStringLiteral("r1.txt"));
    const QByteArray before = rig.fake->drive().content(r1.id);
    QTemporaryDir local;
    const QString path = writeTestFile(local, QStringLiteral("r1.txt"), "new content");

    const QString error = cloudErrorOf([&] { rig.client->upload(nullptr, path); });
    QVERIFY2(error.contains(u"HTTP 409"), qPrintable(error));
    QCOMPARE(rig.fake->drive().content(r1.id), before);
}

void TestCloudDrive::downloadsToTheGivenPathOnly() {
    QFETCH(CloudService, service);
    Rig rig(service);
    const QByteArray content = testBytes(150 * 1024, 5);
    // Dropbox paths are made of names, so its names cannot hold a "/".
    const QString name = service == CloudService::Dropbox ? QStringLiteral("..\\..\\escape.txt")
                                                          : QStringLiteral("../../escape.txt");
    rig.fake->drive().addFile(rig.fake->drive().rootId(), name, content);
    rig.seedTokens();
    rig.client->getDriveInfo();
    QCOMPARE(rig.client->items().size(), size_t(1));
    const CloudItem item = rig.client->items().front();
    QCOMPARE(item.fileName, name);  // a display name only

    QTemporaryDir outer;
    QVERIFY(QDir(outer.path()).mkpath(QStringLiteral("a/b")));
    const QString target = outer.filePath(QStringLiteral("a/b/out.bin"));
    rig.client->download(item, target);

    QCOMPARE(readLocalFile(target), content);
    QCOMPARE(QDir(outer.filePath(QStringLiteral("a/b")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("out.bin")});
    QCOMPARE(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("a")});
}

void TestCloudDrive::failedDownloadKeepsTheOldFile() {
    FilledRig rig(CloudService::Box);
    const CloudItem r2 = rig.item(QStringLiteral("r2.txt"));
    rig.fake->drive().remove(r2.id);
    QTemporaryDir local;
    const QString target = writeTestFile(local, QStringLiteral("kept.txt"), "old content");

    const QString error = cloudErrorOf([&] { rig.client->download(r2, target); });
    QVERIFY2(error.contains(u"Not Found"), qPrintable(error));
    QCOMPARE(readLocalFile(target), QByteArray("old content"));
    QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("kept.txt")});
    QVERIFY_THROWS_EXCEPTION(CloudError,
                             rig.client->download(rig.item(QStringLiteral("Alpha")), target));
}

void TestCloudDrive::downloadStreamsLargeFiles() {
    // Larger than any answer the client keeps in memory.
    Rig rig(CloudService::Dropbox);
    const QByteArray content = testBytes(HttpRequest().maxBodyBytes + 5 * 1024 * 1024, 9);
    rig.fake->drive().addFile(rig.fake->drive().rootId(), QStringLiteral("big.bin"), content);
    rig.seedTokens();
    rig.client->getDriveInfo();
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("big.bin"));

    rig.client->download(rig.client->items().front(), target);
    QCOMPARE(QFileInfo(target).size(), content.size());
    QCOMPARE(QCryptographicHash::hash(readLocalFile(target), QCryptographicHash::Sha256),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256));
}

void TestCloudDrive::deletesFilesAndFolders() {
    QFETCH(CloudService, service);
    FilledRig rig(service);
    const CloudItem r1 = rig.item(QStringLiteral("r1.txt"));
    const CloudItem alpha = rig.item(QStringLiteral("Alpha"));

    rig.client->deleteItem(r1);
    rig.client->deleteItem(alpha);

    QVERIFY(!byName(rig.client->items(), QStringLiteral("r1.txt")));
    QVERIFY(!byName(rig.client->items(), QStringLiteral("Alpha")));
    QVERIFY(!byName(rig.client->items(), QStringLiteral("b1.bin")));
    QVERIFY(byName(rig.client->items(), QStringLiteral("Gamma")));
    rig.client->getDriveInfo();
    QStringList names;
    for (const CloudItem& item : rig.client->items()) names << item.fileName;
    QCOMPARE(names, QStringList({QStringLiteral("Gamma"), QStringLiteral("r2.txt"),
                                 QStringLiteral("r3.txt")}));
    if (service == CloudService::GoogleDrive) {  // trashed, not gone for good
        const auto& google = static_cast<FakeGoogleDriveServer&>(*rig.fake);
        QVERIFY(google.isTrashed(r1.id) && google.isTrashed(alpha.id));
    }
}

void TestCloudDrive::retriesRateLimitedRequests_data() {
    QTest::addColumn<CloudService>("service");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    for (const ServiceRow& entry : kServiceRows) {
        for (const int status : {429, 500, 502, 503, 504})
            QTest::addRow("%s %d", entry.name, status) << entry.service << status << QByteArray();
    }
    QTest::newRow("GoogleDrive 403 rate limit")
        << CloudService::GoogleDrive << 403 << FakeGoogleDriveServer::rateLimitBody();
}

void TestCloudDrive::retriesRateLimitedRequests() {
    QFETCH(CloudService, service);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    Rig rig(service);
    rig.fake->drive().addFolder(rig.fake->drive().rootId(), QStringLiteral("Only"));
    rig.seedTokens();
    rig.fake->failNext(2, status, "0", body);

    rig.client->getDriveInfo();
    QCOMPARE(rig.client->items().size(), size_t(1));
    QVERIFY(rig.fake->requests().size() >= 3);
}

void TestCloudDrive::givesUpAfterBoundedRetries() {
    Rig rig(CloudService::OneDrive);
    rig.seedTokens();
    rig.fake->failNext(rig.config.retry.maxRetries + 1, 503);
    const QString error = cloudErrorOf([&] { rig.client->testTokens(); });
    QVERIFY2(error.contains(u"HTTP 503"), qPrintable(error));
    QCOMPARE(rig.fake->requests().size(), rig.config.retry.maxRetries + 1);
}

void TestCloudDrive::waitsAsRetryAfterSays_data() {
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::newRow("seconds") << QByteArray("1");
    // Milliseconds of this would overflow: still a capped wait, never a negative one.
    QTest::newRow("beyond any clock") << QByteArray("9223372036854775807");
    // A moment 10 s ahead in each form of an HTTP-date, the first the one servers send.
    const QDateTime ahead = QDateTime::currentDateTimeUtc().addSecs(10);
    for (const char* form : {"IMF-fixdate", "rfc850", "asctime"})
        QTest::addRow("date, %s", form) << httpDate(ahead, form);
}

void TestCloudDrive::waitsAsRetryAfterSays() {
    QFETCH(QByteArray, retryAfter);
    Rig rig(CloudService::Dropbox);
    rig.seedTokens();
    CloudConfig config = rig.config;
    config.retry = {3, 1, 300};  // the server's wait is capped at 300 ms
    auto client = createCloudClient(config);
    client->loadTokens();
    rig.fake->failNext(1, 429, retryAfter);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(client->testTokens());
    QVERIFY(clock.elapsed() >= 280);
}

void TestCloudDrive::otherForbiddenAnswersAreNotRetried() {
    Rig rig(CloudService::GoogleDrive);
    rig.seedTokens();
    rig.fake->failNext(1, 403, {},
                       R"({"error":{"errors":[{"reason":"insufficientPermissions"}],)"
                       R"("code":403,"message":"Insufficient Permission"}})");
    const QString error = cloudErrorOf([&] { rig.client->getDriveInfo(); });
    QVERIFY2(error.contains(u"Insufficient Permission"), qPrintable(error));
    QCOMPARE(rig.fake->requests().size(), 1);
}

void TestCloudDrive::hostileListingsEnd_data() {
    using Hostile = FakeCloudServer::HostileListing;
    QTest::addColumn<CloudService>("service");
    QTest::addColumn<Hostile>("hostile");
    QTest::addColumn<int>("pages");  // the pages the listing takes before it ends
    QTest::addColumn<QString>("why");
    // With the limits of the test below: 3 pages in a row without anything new, 5 pages plus
    // one for every 2 items listed.
    for (const ServiceRow& row : kServiceRows) {
        QTest::addRow("%s, more follows for ever", row.name)
            << row.service << Hostile::Endless << 3 << QStringLiteral("nothing new");
        // Page p lists item p: stopped once p > 5 + p / 2.
        QTest::addRow("%s, one new item per page", row.name)
            << row.service << Hostile::OneNewPerPage << 11 << QStringLiteral("took 11 pages");
        QTest::addRow("%s, the same page token again", row.name)
            << row.service << Hostile::SameToken << 2 << QStringLiteral("same page");
    }
}

void TestCloudDrive::hostileListingsEnd() {
    QFETCH(CloudService, service);
    QFETCH(FakeCloudServer::HostileListing, hostile);
    QFETCH(int, pages);
    QFETCH(QString, why);
    Rig rig(service);
    fillDrive(rig.fake->drive());
    rig.seedTokens();
    CloudConfig config = rig.config;
    config.listing = {3, 5, 2, 8};
    auto client = createCloudClient(config);
    client->loadTokens();
    rig.fake->setHostileListing(hostile);
    rig.fake->clearRequests();

    const QString error = cloudErrorOf([&] { client->getDriveInfo(); });
    QVERIFY2(error.startsWith(client->serviceName()) && error.contains(why) &&
                 error.contains(u"the listing was stopped"),
             qPrintable(error));
    QVERIFY(client->items().empty());
    // Google Drive first asks for the id of its root folder.
    const int first = service == CloudService::GoogleDrive ? 1 : 0;
    QCOMPARE(rig.fake->requests().size(), first + pages);
}

void TestCloudDrive::driveOfManyFoldersLists() {
    QFETCH(CloudService, service);
    Rig rig(service);
    // 2,100 folders, ten below each, and a file in each.
    FakeDrive& drive = rig.fake->drive();
    QStringList folders{drive.rootId()};
    for (int made = 0, next = 0; made < 2100; ++next) {
        for (int i = 0; i < 10 && made < 2100; ++i) {
            folders << drive.addFolder(folders[next], QStringLiteral("F%1").arg(++made));
            drive.addFile(folders.last(), QStringLiteral("f%1.txt").arg(made), "x");
        }
    }
    rig.seedTokens();

    rig.client->getDriveInfo();
    QCOMPARE(describeTree(rig.client->items(), nullptr), describeFake(drive, drive.rootId()));
    // Box lists a folder per request; the others list the whole drive in a few pages.
    if (service == CloudService::Box)
        QCOMPARE(rig.fake->requests().size(), 2101);
    else
        QVERIFY(rig.fake->requests().size() < 30);
}

void TestCloudDrive::requestThatDripsIsStopped() {
    QFETCH(CloudService, service);
    Rig rig(service);
    fillDrive(rig.fake->drive());
    rig.seedTokens();
    CloudConfig config = rig.config;
    config.requestDeadlineMs = 1000;
    auto client = createCloudClient(config);
    client->loadTokens();
    // A byte every 100 ms: never silent for long, never done.
    rig.fake->setDrip(100);

    const QString error = cloudErrorOf([&] { client->getDriveInfo(); });
    QVERIFY2(error.startsWith(client->serviceName()) && error.contains(u"did not answer within 1 "),
             qPrintable(error));
    QVERIFY(client->items().empty());
    // A request that ran out of time is not tried again: the user hears of it at once.
    QCOMPARE(rig.fake->requests().size(), 1);
}

void TestCloudDrive::slowTransfersAreStopped() {
    QFETCH(CloudService, service);
    QFETCH(bool, upload);
    Rig rig(service);
    const QByteArray content = testBytes(300 * 1024, 12);
    rig.fake->drive().addFile(rig.fake->drive().rootId(), QStringLiteral("slow.bin"), content);
    rig.seedTokens();
    CloudConfig config = rig.config;
    config.transferFloorBytesPerSecond = 64 * 1024;
    config.transferWindowMs = 500;
    auto client = createCloudClient(config);
    client->loadTokens();
    client->getDriveInfo();
    QTemporaryDir local;

    QString error;
    if (upload) {
        const QString path = writeTestFile(local, QStringLiteral("up.bin"), content);
        rig.fake->stallRequestBodies();
        error = cloudErrorOf([&] { client->upload(nullptr, path); });
        QCOMPARE(rig.fake->drive().children(rig.fake->drive().rootId()).size(), 1);
    } else {
        rig.fake->setDrip(20);
        const QString target = local.filePath(QStringLiteral("slow.bin"));
        error = cloudErrorOf([&] { client->download(client->items().front(), target); });
        // No partial file is left behind.
        QCOMPARE(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
    QVERIFY2(error.contains(client->serviceName()) &&
                 error.contains(u"moved less than 64 KiB a second for 0.5 seconds"),
             qPrintable(error));
}

void TestCloudDrive::previewLinkFetchesThePicture() {
    QFETCH(CloudService, service);
    Rig rig(service);
    const QByteArray picture = testBytes(40 * 1024, 3);
    rig.fake->drive().addFile(rig.fake->drive().rootId(), QStringLiteral("holiday.JPG"), picture);
    rig.seedTokens();
    rig.client->getDriveInfo();
    const CloudItem item = rig.client->items().front();

    const QUrl link = rig.client->previewLink(item);
    QVERIFY(link.isValid());
    QCOMPARE(rig.client->fetchPreview(link, 1024 * 1024), picture);
    QCOMPARE(rig.client->fetchPreview(link, 1024), QByteArray());  // larger than allowed
    QCOMPARE(rig.client->fetchPreview(QUrl(), 1024 * 1024), QByteArray());
}

void TestCloudDrive::boxFileInfoAndExistingShare() {
    FilledRig rig(CloudService::Box);
    auto& box = static_cast<BoxClient&>(*rig.client);
    CloudItem a1 = rig.item(QStringLiteral("a1.txt"));
    const QUrl contentAddress = box.getShare(a1);
    QVERIFY(contentAddress.path().endsWith(u"/content"));

    FakeItem* stored = rig.fake->drive().item(a1.id);
    stored->name = QStringLiteral("renamed.txt");
    stored->sharedLink = QStringLiteral("https://app.box.example/shared/static/abc.txt");
    rig.fake->clearRequests();
    box.loadFileInfo(a1);
    QCOMPARE(a1.fileName, QStringLiteral("renamed.txt"));
    QCOMPARE(box.findItem(a1.id)->fileName, QStringLiteral("renamed.txt"));
    QCOMPARE(box.getShare(a1), QUrl(stored->sharedLink));
    // Nothing was shared by asking.
    for (const FakeRequestRecord& record : rig.fake->requests())
        QCOMPARE(record.method, QByteArray("GET"));
}

void TestCloudDrive::boxCommitStillProcessingIsAskedAgain_data() {
    QTest::addColumn<int>("pending");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<bool>("done");
    // More "still processing" answers than retries of a failure: the commit waits as told.
    QTest::newRow("asked again until done") << 8 << QByteArray("0") << true;
    QTest::newRow("not for ever") << 1000 << QByteArray("1") << false;
}

void TestCloudDrive::boxCommitStillProcessingIsAskedAgain() {
    QFETCH(int, pending);
    QFETCH(QByteArray, retryAfter);
    QFETCH(bool, done);
    Rig rig(CloudService::Box);
    auto& fake = static_cast<FakeBoxServer&>(*rig.fake);
    fake.setPartSize(512 * 1024);
    fake.setCommitPending(pending, retryAfter);
    rig.config.retry.maxTotalWaitMs = 300;  // Retry-After "1" is capped at 50 ms
    rig.client = createCloudClient(rig.config);
    rig.seedTokens();
    QTemporaryDir local;
    const QByteArray content = testBytes(1300 * 1024, 4);
    const QString path = writeTestFile(local, QStringLiteral("late.bin"), content);
    if (done) {
        const CloudItem item = rig.client->upload(nullptr, path);
        QCOMPARE(fake.drive().content(item.id), content);
        QCOMPARE(fake.requestsTo("/commit").size(), pending + 1);
    } else {
        const QString error = cloudErrorOf([&] { rig.client->upload(nullptr, path); });
        QVERIFY2(error.contains(u"late.bin") && error.contains(u"still"), qPrintable(error));
        QVERIFY(fake.requestsTo("/commit").size() < 10);
    }
}

void TestCloudDrive::googleDocumentsAndShortcuts() {
    Rig rig(CloudService::GoogleDrive);
    FakeDrive& drive = rig.fake->drive();
    const QString root = drive.rootId();
    const QString folder = drive.addFolder(root, QStringLiteral("Shared"));
    const QString photo = drive.addFile(folder, QStringLiteral("photo.jpg"), testBytes(5000, 9));
    drive.addDocument(root, QStringLiteral("Plan"),
                      QStringLiteral("application/vnd.google-apps.document"));
    drive.addDocument(root, QStringLiteral("Budget"),
                      QStringLiteral("application/vnd.google-apps.spreadsheet"));
    drive.addShortcut(root, QStringLiteral("photo link"), photo);
    drive.addShortcut(root, QStringLiteral("Shared link"), folder);
    drive.addShortcut(folder, QStringLiteral("back up"), folder);  // a loop
    drive.addShortcut(root, QStringLiteral("dangling"), QStringLiteral("no-such-id"));
    rig.seedTokens();
    rig.client->getDriveInfo();
    const auto item = [&](const QString& name) {
        const CloudItem* found = byName(rig.client->items(), name);
        if (!found) qFatal("no %s listed", qPrintable(name));
        return *found;
    };

    const CloudItem plan = item(QStringLiteral("Plan"));
    QCOMPARE(plan.documentKind, QStringLiteral("Google Docs"));
    QCOMPARE(item(QStringLiteral("Budget")).documentKind, QStringLiteral("Google Sheets"));
    QVERIFY(!item(QStringLiteral("photo.jpg")).isDocument());
    QVERIFY(!byName(rig.client->items(), QStringLiteral("dangling")));

    // A shortcut is listed as its target: a file with its size and content, a folder with its
    // children (and a shortcut back to a folder above is not entered again).
    const CloudItem photoLink = item(QStringLiteral("photo link"));
    QVERIFY(!photoLink.isFolder());
    QCOMPARE(photoLink.size, 5000);
    const CloudItem sharedLink = item(QStringLiteral("Shared link"));
    QVERIFY(sharedLink.isFolder());
    QCOMPARE(sharedLink.children.size(), size_t(2));
    QVERIFY(byName(sharedLink.children, QStringLiteral("back up"))->children.empty());

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("copy.jpg"));
    rig.client->download(photoLink, target);
    QCOMPARE(readLocalFile(target), drive.content(photo));

    // A document is refused by name, without asking the service for bytes it does not have.
    rig.fake->clearRequests();
    const QString error =
        cloudErrorOf([&] { rig.client->download(plan, local.filePath(QStringLiteral("plan"))); });
    QVERIFY2(error.contains(u"\"Plan\"") && error.contains(u"Google Docs"), qPrintable(error));
    QVERIFY(rig.fake->requests().isEmpty());
    QVERIFY(!QFile::exists(local.filePath(QStringLiteral("plan"))));
}

void TestCloudDrive::resumesInterruptedUploads_data() {
    QTest::addColumn<CloudService>("service");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("kept");  // bytes of the part the service kept; -1: all
    QTest::addColumn<bool>("http2");   // over TLS with HTTP/2, where a lost answer cuts a stream
    QTest::newRow("GoogleDrive 503, part of the part kept")
        << CloudService::GoogleDrive << 503 << qint64(256 * 1024) << false;
    QTest::newRow("GoogleDrive 500, nothing kept")
        << CloudService::GoogleDrive << 500 << qint64(0) << false;
    QTest::newRow("GoogleDrive 308 with a shorter range")
        << CloudService::GoogleDrive << 308 << qint64(256 * 1024) << false;
    QTest::newRow("OneDrive 500, all kept") << CloudService::OneDrive << 500 << qint64(-1) << false;
    QTest::newRow("OneDrive 502, nothing kept")
        << CloudService::OneDrive << 502 << qint64(0) << false;
    // Dropbox's pieces go side by side; one is taken whole or not at all.
    QTest::newRow("Dropbox 500, piece kept") << CloudService::Dropbox << 500 << qint64(-1) << false;
    QTest::newRow("Dropbox 504, piece lost")
        << CloudService::Dropbox << 504 << qint64(100 * 1024) << false;
    // Box's parts go side by side too; one it holds is never taken again.
    QTest::newRow("Box 500, part kept") << CloudService::Box << 500 << qint64(-1) << false;
    QTest::newRow("Box answer lost, part kept")
        << CloudService::Box << FakeCloudServer::kCutOff << qint64(-1) << false;
    QTest::newRow("Box 503, part lost") << CloudService::Box << 503 << qint64(0) << false;
    QTest::newRow("Box answer lost over HTTP/2")
        << CloudService::Box << FakeCloudServer::kCutOff << qint64(-1) << true;
}

void TestCloudDrive::resumesInterruptedUploads() {
    QFETCH(CloudService, service);
    QFETCH(int, status);
    QFETCH(qint64, kept);
    QFETCH(bool, http2);
    std::optional<TrustedTestTls> tls;
    if (http2) tls.emplace();
    Rig rig(service, tls ? &tls->server : nullptr);
    rig.seedTokens();
    if (service == CloudService::Box) {
        static_cast<FakeBoxServer&>(*rig.fake).setPartSize(512 * 1024);
        rig.fake->setPageSize(2);  // the session lists its parts in pages
    }
    QTemporaryDir local;
    // Dropbox takes pieces of 4 MiB: three of them, the second one interrupted.
    const qint64 size = service == CloudService::Dropbox ? 9 * 1024 * 1024 + 77 : 2600 * 1024 + 77;
    const QByteArray content = testBytes(size, 5);
    const QString path = writeTestFile(local, QStringLiteral("big.bin"), content);
    rig.fake->interruptPart(2, status, kept);
    QSignalSpy progress(rig.client.get(), &CloudClient::uploadProgress);

    const CloudItem item = rig.client->upload(nullptr, path);
    QCOMPARE(rig.fake->drive().content(item.id), content);
    QCOMPARE(rig.client->items().size(), size_t(1));
    // Went on in the same session instead of starting over.
    const QByteArray opening = service == CloudService::Dropbox    ? "/upload_session/start"
                               : service == CloudService::OneDrive ? "/createUploadSession"
                               : service == CloudService::Box      ? "/files/upload_sessions"
                                                                   : "/upload/drive/v3/files";
    qsizetype sessions = 0;
    for (const FakeRequestRecord& record : rig.fake->requestsTo(opening))
        sessions += record.method == "POST" && record.path.endsWith(opening);
    QCOMPARE(sessions, 1);
    QCOMPARE(progress.last().at(1).toLongLong(), content.size());
}

void TestCloudDrive::boxPartHeldWithOtherContentIsReported() {
    Rig rig(CloudService::Box);
    rig.seedTokens();
    auto& fake = static_cast<FakeBoxServer&>(*rig.fake);
    fake.setPartSize(512 * 1024);
    fake.setKeepsAlteredPart(true);
    fake.interruptPart(2, 500);
    QTemporaryDir local;
    const QString path =
        writeTestFile(local, QStringLiteral("moved.bin"), testBytes(1300 * 1024, 6));

    const QString error = cloudErrorOf([&] { rig.client->upload(nullptr, path); });
    QVERIFY2(error.contains(u"moved.bin") && error.contains(u"other content"), qPrintable(error));
    QVERIFY(fake.requestsTo("/commit").isEmpty());
    QVERIFY(fake.drive().children(fake.drive().rootId()).isEmpty());
}

void TestCloudDrive::partsSideBySideGoOnAfterTheTokenExpires() {
    QFETCH(CloudService, service);
    PartsRig rig(service, 21 * 1024 * 1024);
    // The token runs out while the first parts are on their way.
    rig.onFirstProgress([&] { rig.fake->expireAccessTokens(); });

    const CloudItem item = rig.client->upload(nullptr, rig.path);
    QCOMPARE(rig.fake->drive().content(item.id), rig.content);
    QCOMPARE(rig.fake->refreshGrants(), 1);
}

void TestCloudDrive::refusedPartEndsTheUploadWithoutTheRest() {
    PartsRig rig(CloudService::Dropbox, 41 * 1024 * 1024);
    // Only the first piece is taken: however late the client reads a refusal, one piece at
    // most starts in its place, and none after a refusal was read.
    rig.fake->refusePartsFrom(2, 409);

    const QString error = cloudErrorOf([&] { rig.client->upload(nullptr, rig.path); });
    QVERIFY2(error.contains(u"HTTP 409"), qPrintable(error));
    // Ten pieces; those on their way when the refusal came end, no further one starts.
    QVERIFY(rig.fake->requestsTo("/append_v2").size() <= rig.config.parallelParts + 1);
}

void TestCloudDrive::fileShortenedDuringAnUploadIsReported() {
    QFETCH(CloudService, service);
    PartsRig rig(service, 41 * 1024 * 1024);
    // A part waiting out the transfer timeout shows as a wait far longer than the upload
    // (about half a second), also on a busy machine.
    rig.config.transferTimeoutMs = 30000;
    rig.client = createCloudClient(rig.config);
    rig.client->loadTokens();
    rig.onFirstProgress([&] { QFile::resize(rig.path, 6 * 1024 * 1024); });

    QElapsedTimer clock;
    clock.start();
    const QString error = cloudErrorOf([&] { rig.client->upload(nullptr, rig.path); });
    QVERIFY2(error.contains(u"did it change while it was being uploaded"), qPrintable(error));
    QVERIFY(rig.fake->drive().children(rig.fake->drive().rootId()).isEmpty());
    // At once, not after a part waited out the transfer timeout for bytes that never come.
    QVERIFY(clock.elapsed() < rig.config.transferTimeoutMs);
}

void TestCloudDrive::dropboxRefusesTheSameContentUnderItsName() {
    FilledRig rig(CloudService::Dropbox);
    const CloudItem r2 = rig.item(QStringLiteral("r2.txt"));
    QTemporaryDir local;
    const QString path =
        writeTestFile(local, QStringLiteral("r2.txt"), rig.fake->drive().content(r2.id));
    const size_t listed = rig.client->items().size();

    const QString error = cloudErrorOf([&] { rig.client->upload(nullptr, path); });
    QVERIFY2(error.contains(u"HTTP 409"), qPrintable(error));
    QCOMPARE(rig.client->items().size(), listed);
}

// Counts the events that reach it.
class EventTrap : public QObject {
public:
    QList<QEvent::Type> seen;

protected:
    bool event(QEvent* event) override {
        seen << event->type();
        return true;
    }
};

void TestCloudDrive::inputDuringARequestIsDropped() {
    FilledRig rig(CloudService::OneDrive);
    EventTrap button;
    QTimer::singleShot(0, [&] {
        QCoreApplication::postEvent(&button, new QEvent(QEvent::MouseButtonPress));
        QCoreApplication::postEvent(&button, new QEvent(QEvent::MouseButtonRelease));
        QCoreApplication::postEvent(&button, new QEvent(QEvent::KeyPress));
        QCoreApplication::postEvent(&button, new QEvent(QEvent::UpdateRequest));
    });
    rig.client->getDriveInfo();
    QCoreApplication::sendPostedEvents();
    // Repaints go on; the clicks and keys are gone, not run after the request.
    QCOMPARE(button.seen, QList<QEvent::Type>{QEvent::UpdateRequest});
}

void TestCloudDrive::mainPathsOverTls() {
    QFETCH(CloudService, service);
    QFETCH(bool, http2);
    const TrustedTestTls tls;
    Rig rig(service, &tls.server, http2 ? FakeHttp2::Offered : FakeHttp2::NotOffered);
    fillDrive(rig.fake->drive());
    rig.seedTokens();
    rig.fake->failNext(1, 503, "0");

    rig.client->getDriveInfo();
    QCOMPARE(describeTree(rig.client->items(), nullptr),
             describeFake(rig.fake->drive(), rig.fake->drive().rootId()));

    // In parts, and larger than a stream's flow-control window (Box takes it in one part).
    QTemporaryDir local;
    const QByteArray content = testBytes(2600 * 1024 + 123, 16);
    const CloudItem uploaded =
        rig.client->upload(nullptr, writeTestFile(local, QStringLiteral("big.bin"), content));
    QCOMPARE(rig.fake->drive().content(uploaded.id), content);

    const QString target = local.filePath(QStringLiteral("back.bin"));
    rig.client->download(uploaded, target);
    QCOMPARE(readLocalFile(target), content);

    const QList<FakeRequestRecord> requests = rig.fake->requests();
    QVERIFY(requests.size() > 4);
    for (const FakeRequestRecord& request : requests)
        QVERIFY2(request.http2 == http2, request.method + ' ' + request.path);
}

QTEST_MAIN(TestCloudDrive)
#include "tst_cloud_drive.moc"
