/*
 * Integration tests drive the cloud tab of a full program copy against a fake server for each of
 * the four services. CloudRig writes settings that point the chosen service's endpoints and
 * redirect port at the fake, starts the program, replaces the browser with a hook that records the
 * sign-in URL, and ticks that service's radio button. Tests then seed or omit stored tokens, press
 * the tab's buttons, and queue answers in the scripted dialogs before each call that asks.
 * Afterwards they check the tree, the labels, the token file, the audit lists and the data set.
 * Other tests cover the pure helpers: display names, audit line parts and FlopDate.
 */
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

#include "app/TabPage.h"
#include "app/PhotoFm.h"
#include "app/SetOptions.h"
#include "cloud/CloudAudit.h"
#include "cloud/CloudRules.h"
#include "cloud/CloudTab.h"
#include "messaging/ChatTab.h"
#include "messaging/PictureBox.h"
#include "platform/cloud/TokenFile.h"
#include "tables/TableDefs.h"
#include "tests/cloud_platform/CloudTestSupport.h"
#include "tests/fakes/cloud/FakeBoxServer.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "harness/AppFixture.h"

namespace {

// Texts are collected in row order so that whole audit lists can be compared at once.
QStringList lines(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// The match is exact and searches every level. When names repeat, the first item findItems returns
// wins, and nullptr means the name is absent.
QTreeWidgetItem* node(QTreeWidget* tree, const QString& name) {
    const QList<QTreeWidgetItem*> found =
        tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// An 8 by 8 red picture in `format`.
QByteArray redPicture(const char* format) {
    // The picture is encoded into memory with the format name QImage::save takes, such as "PNG" or
    // "JPG". The bytes then go to the fake drive as file content.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// A copy of the program whose Vestrel.ini points the chosen service at a fake.
struct CloudRig {
    // The settings are written before start() so the started program reads them; the browser hook
    // and the service choice go to the tab afterwards.
    explicit CloudRig(CloudService service, bool withKey = true)
        : service(service), fake(startFake(service)) {
        // One free loopback port serves both the fake's registered redirect (Box and Dropbox only)
        // and the RedirectPort entry, so the two agree.
        const quint16 redirectPort = freeLoopbackPort();
        if (service == CloudService::Box || service == CloudService::Dropbox)
            fake->setRegisteredRedirect(QStringLiteral("http://127.0.0.1:%1").arg(redirectPort));
        // The LAN section points discovery at a loopback broadcast and a free UDP port.
        QByteArray ini = "[LAN]\nBroadcast=127.255.255.255\nDiscoveryTime=300\nDiscoveryPort=" +
                         QByteArray::number(lantest::freeUdpPort()) + "\n[" +
                         cloudSettingsSection(service).toLatin1() + "]\n";
        // Without a key, AppKey and AppSecret are left out entirely; missingKeyGivesItsMessage
        // builds its rig this way.
        if (withKey) {
            ini += "AppKey=" + fake->clientId().toLatin1() +
                   "\nAppSecret=" + fake->clientSecret().toLatin1() + '\n';
        }
        // All four endpoints and the redirect port come from the fake, so no request leaves the
        // machine.
        ini += "AuthUrl=" + fake->authUrl().toEncoded() + "\nTokenUrl=" +
               fake->tokenUrl().toEncoded() + "\nApiUrl=" + fake->apiUrl().toEncoded() +
               "\nContentUrl=" + fake->contentUrl().toEncoded() +
               "\nRedirectPort=" + QByteArray::number(redirectPort) + '\n';
        f.writeSettings(ini);
        f.start();
        // The hook records the URL instead of opening a browser and reports success. An empty
        // opened therefore means no browser sign-in was asked for.
        tab().setBrowser([this](const QUrl& url) {
            opened = url;
            return true;
        });
        tab().RDBOX[serviceIndex()]->setChecked(true);
    }

    // This assumes that the order of CloudService values matches the order of RDBOX, as listed.
    int serviceIndex() const { return int(service); }  // Box, Dropbox, GoogleDrive, OneDrive
    CloudTab& tab() const { return *f.main().cloudTab; }
    CloudAudit& audit() const { return *tab().audit; }
    QString tokenFile() const { return f.path(cloudTokenFileName(service)); }

    // Tokens the fake has really granted go into the service's section of the token file, so
    // Connect can skip the browser; the third field is left empty.
    void seedTokens() {
        const FakeCloudServer::Grant grant = fake->grantTokens();
        writeTokenFile(tokenFile(), cloudTokenSection(service),
                       {grant.accessToken, grant.refreshToken, {}});
    }

    // Docs/ (a.txt, Pics/ (p.png)), top.txt
    void fillDrive() {
        // The folder ids that addFolder returns are the parents for the next files, which builds
        // the tree shown above.
        FakeDrive& drive = fake->drive();
        const QString docs = drive.addFolder(drive.rootId(), QStringLiteral("Docs"));
        drive.addFile(docs, QStringLiteral("a.txt"), "alpha");
        const QString pics = drive.addFolder(docs, QStringLiteral("Pics"));
        drive.addFile(pics, QStringLiteral("p.png"), redPicture("PNG"));
        drive.addFile(drive.rootId(), QStringLiteral("top.txt"), "top");
    }

    // fillDrive(), stored tokens, and Connect.
    void connectFilled() {
        fillDrive();
        seedTokens();
        tab().TIConnectBtnClick();
    }

    // Being connected is read from the widgets alone: Connect off, DisConnect on and the service
    // choice locked.
    bool connected() const {
        return !tab().TIConnectBtn->isEnabled() && tab().TIDisConnectBtn->isEnabled() &&
               !tab().GRPBOX1->isEnabled();
    }

    void select(const QString& name) {
        QTreeWidgetItem* item = node(tab().TreeView1, name);
        // A missing node stops the whole run with qFatal instead of failing one check.
        if (!item) qFatal("no node %s", qPrintable(name));
        tab().TreeView1->setCurrentItem(item);
    }

    // Members are built in declaration order, so fake exists before the constructor reads its
    // URLs. On destruction f goes before fake.
    CloudService service;
    std::unique_ptr<FakeCloudServer> fake;
    AppFixture f;
    // The last URL the tab handed to the browser hook.
    QUrl opened;
};

}  // namespace

class TestCloudTab : public QObject {
    Q_OBJECT
private slots:
    void startsDisconnectedWithEveryButton();
    void connectsFromStoredTokens_data() { addServiceRows(); }
    void connectsFromStoredTokens();
    void refusedTokenIsRefreshed_data() { addServiceRows(); }
    void refusedTokenIsRefreshed();
    void signsInThroughTheBrowser_data() { addServiceRows(); }
    void signsInThroughTheBrowser();
    void disconnectKeepsOrClearsTokens();
    void lateSignInConnectsNothing_data();
    void lateSignInConnectsNothing();
    void missingKeyGivesItsMessage();
    void detailsAndPreview_data() { addServiceRows(); }
    void detailsAndPreview();
    void dropboxPreviewFallbackKeepsTheCap_data();
    void dropboxPreviewFallbackKeepsTheCap();
    void transfersAreRecorded_data() { addServiceRows(); }
    void transfersAreRecorded();
    void failedTransfersRecordNothing();
    void fileDialogsStartAsTheTabAsks();
    void downloadProposesOnlyTheLastPart_data();
    void downloadProposesOnlyTheLastPart();
    void auditListsAndDeleteKey();
    void largeUploadKeepsTheTabPainting();
    void rules_data();
    void rules();
    void flopDate_data();
    void flopDate();
};

// Before any connect, all six buttons are enabled and the tree is empty. RDBOX[4] is hidden and
// disabled, and WKRDBTN is the chosen index plus one: RDBOX[3] gives 4.
void TestCloudTab::startsDisconnectedWithEveryButton() {
    CloudRig rig(CloudService::Dropbox);
    CloudTab& tab = rig.tab();
    for (QPushButton* button : {tab.TIConnectBtn, tab.TIDisConnectBtn, tab.TIAddFldrBtn,
                                tab.TIDownldBtn, tab.TIUpLdBtn, tab.TIDeltBtn})
        QVERIFY(button->isEnabled());
    QCOMPARE(tab.TreeView1->topLevelItemCount(), 0);
    QVERIFY(!tab.RDBOX[4]->isVisible() && !tab.RDBOX[4]->isEnabled());
    // Box, then OneDrive: the last one chosen counts.
    tab.RDBOX[0]->setChecked(true);
    tab.RDBOX[3]->setChecked(true);
    QCOMPARE(rig.f.main().WKRDBTN, 4);
    // DisConnect without a connection still re-enables Connect and the service group and disables
    // Upload.
    tab.TIDisConnectBtnClick();
    QVERIFY(tab.TIConnectBtn->isEnabled() && !tab.TIUpLdBtn->isEnabled());
    QVERIFY(tab.GRPBOX1->isEnabled());
}

// Stored tokens connect without a browser. The two top-level items are Docs and top.txt, the path
// down to p.png is expanded, and the first item is current.
void TestCloudTab::connectsFromStoredTokens() {
    QFETCH(CloudService, service);
    CloudRig rig(service);
    rig.connectFilled();

    QVERIFY(rig.connected());
    QVERIFY(rig.opened.isEmpty());  // no sign-in
    QTreeWidget* tree = rig.tab().TreeView1;
    QCOMPARE(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* picture = node(tree, QStringLiteral("p.png"));
    QVERIFY(picture && picture->parent()->text(0) == u"Pics" &&
            picture->parent()->parent()->text(0) == u"Docs");
    QVERIFY(picture->parent()->isExpanded());
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    // Only the first two tree levels take FONT_COLOR, so p.png at the third level keeps the
    // style's colour.
    const QColor chat = QColor::fromRgba(rig.f.main().FONT_COLOR);
    QCOMPARE(tree->topLevelItem(0)->foreground(0).color(), chat);
    QCOMPARE(node(tree, QStringLiteral("Pics"))->foreground(0).color(), chat);
    QVERIFY(picture->foreground(0).color() != chat);  // third level keeps the style's
    // A colour chosen later reaches the items in the chat colour: the tree's ground follows it.
    rig.f.app->SetOptn1->CMBCOLORChange(qRgb(0, 0, 128));
    QCOMPARE(node(tree, QStringLiteral("Pics"))->foreground(0).color(), QColor(0, 0, 128));
    QVERIFY(!picture->data(0, Qt::ForegroundRole).isValid());
}

// The fake refuses the stored access token, so Connect must use the refresh token exactly once and
// still never open the browser.
void TestCloudTab::refusedTokenIsRefreshed() {
    QFETCH(CloudService, service);
    CloudRig rig(service);
    rig.fillDrive();
    rig.seedTokens();
    rig.fake->expireAccessTokens();
    rig.tab().TIConnectBtnClick();
    QVERIFY(rig.connected());
    QCOMPARE(rig.fake->refreshGrants(), 1);
    QVERIFY(rig.opened.isEmpty());
}

void TestCloudTab::signsInThroughTheBrowser() {
    QFETCH(CloudService, service);
    CloudRig rig(service);
    rig.fillDrive();
    // Without stored tokens, Connect hands a sign-in URL to the hook and locks the service group
    // until the answer arrives.
    rig.tab().TIConnectBtnClick();
    QVERIFY(!rig.opened.isEmpty());
    QVERIFY(!rig.tab().GRPBOX1->isEnabled());  // waiting for the sign-in
    // followSignIn plays the browser and reports the HTTP status it got. QTRY_VERIFY keeps the
    // event loop running until the tab finishes connecting or the timeout passes.
    QCOMPARE(followSignIn(rig.opened).status, 200);
    QTRY_VERIFY(rig.connected());
    QTreeWidget* tree = rig.tab().TreeView1;
    QCOMPARE(tree->topLevelItemCount(), 2);
    // Unlike the stored-token path, this path leaves the top item collapsed and selects nothing,
    // but it does write the token file.
    QVERIFY(!tree->topLevelItem(0)->isExpanded());
    QVERIFY(tree->selectedItems().isEmpty());
    QVERIFY(QFile::exists(rig.tokenFile()));
}

void TestCloudTab::disconnectKeepsOrClearsTokens() {
    CloudRig rig(CloudService::Box);
    rig.seedTokens();
    CloudTab& tab = rig.tab();
    tab.TIConnectBtnClick();
    QVERIFY(rig.connected());
    // A plain DisConnect keeps the token file, so the next Connect again needs no browser.
    tab.TIDisConnectBtnClick();
    QVERIFY(tab.GRPBOX1->isEnabled() && tab.TIConnectBtn->isEnabled());
    QVERIFY(QFile::exists(rig.tokenFile()));
    tab.TIConnectBtnClick();
    QVERIFY(rig.connected());
    QVERIFY(rig.opened.isEmpty());

    // With clrAccess ticked, DisConnect removes the token file and clears FileName, so the next
    // Connect asks for a browser sign-in.
    tab.clrAccess->setChecked(true);
    tab.TIDisConnectBtnClick();
    QVERIFY(!QFile::exists(rig.tokenFile()));
    QVERIFY(tab.FileName->text().isEmpty());
    tab.TIConnectBtnClick();
    QVERIFY(!rig.opened.isEmpty());  // signs in again
}

// Each row either cuts off a pending Dropbox sign-in with DisConnect, switches to Box, or does
// both.
void TestCloudTab::lateSignInConnectsNothing_data() {
    QTest::addColumn<bool>("disconnectFirst");
    QTest::addColumn<bool>("chooseBox");
    QTest::newRow("DisConnect, then Box") << true << true;
    QTest::newRow("DisConnect, Dropbox kept") << true << false;
    QTest::newRow("Box chosen while waiting") << false << true;
}

void TestCloudTab::lateSignInConnectsNothing() {
    QFETCH(bool, disconnectFirst);
    QFETCH(bool, chooseBox);
    CloudRig rig(CloudService::Dropbox);
    rig.fillDrive();
    CloudTab& tab = rig.tab();
    // The Dropbox client is taken before Connect so it can still be checked after the service
    // changes.
    CloudClient* dropbox = tab.Storage();
    tab.TIConnectBtnClick();
    QVERIFY(dropbox->isAuthorizing());
    if (disconnectFirst) tab.TIDisConnectBtnClick();
    if (chooseBox) tab.RDBOX[0]->setChecked(true);
    // WKRDBTN is 1 after Box is chosen and stays 2 for Dropbox.
    QCOMPARE(rig.f.main().WKRDBTN, chooseBox ? 1 : 2);
    QVERIFY(!dropbox->isAuthorizing());
    QVERIFY(tab.GRPBOX1->isEnabled() && tab.TIConnectBtn->isEnabled());

    // The browser's answer comes too late: nobody takes it.
    QCOMPARE(followSignIn(rig.opened).status, 0);
    // Pending events are run so any handling of the late answer happens before the checks.
    QCoreApplication::processEvents();
    QVERIFY(!rig.connected());
    QCOMPARE(tab.TreeView1->topLevelItemCount(), 0);
    QVERIFY(!QFile::exists(rig.tokenFile()));
    // Only the rows that switched to Box go on to the stale-token check.
    if (!chooseBox) return;

    // A token that still arrives for the service no longer chosen is dropped.
    rig.seedTokens();
    dropbox->loadTokens();
    tab.TMSFMXCloudDropBox1ReceivedAccessToken(dropbox);
    QVERIFY(!rig.connected());
    QVERIFY(!tab.Authenticated);
    QCOMPARE(tab.TreeView1->topLevelItemCount(), 0);
    QCOMPARE(rig.f.main().WKRDBTN, 1);
}

// Without a key, Connect shows this exact message, leaves the service group open and sends the
// fake no request at all.
void TestCloudTab::missingKeyGivesItsMessage() {
    CloudRig rig(CloudService::GoogleDrive, /*withKey=*/false);
    rig.tab().TIConnectBtnClick();
    QCOMPARE(rig.f.dialogs.textsOf(QStringLiteral("message")),
             QStringList{"Please provide a valid application ID for the Storage component"});
    QVERIFY(rig.tab().GRPBOX1->isEnabled());  // another service can be chosen
    QVERIFY(rig.fake->requests().isEmpty());
}

void TestCloudTab::detailsAndPreview() {
    QFETCH(CloudService, service);
    CloudRig rig(service);
    rig.connectFilled();
    CloudTab& tab = rig.tab();

    // Selecting a file fills the details. Created falls back to the modification date, and a .png
    // name shows its preview, read from the fake's red bytes.
    rig.select(QStringLiteral("p.png"));
    QCOMPARE(tab.FileName->text(), QStringLiteral("p.png"));
    QVERIFY(!tab.Created->text().isEmpty());  // the modification date where there is no other
    QVERIFY(tab.TIDownldBtn->isEnabled());
    QVERIFY(!tab.CloudImage1->isHidden());
    QCOMPARE(tab.CloudImage1->picture().pixelColor(0, 0), QColor(Qt::red));
    // The preview goes to the chat tab's preview and the photo window, its tag kept.
    rig.f.main().chatTab->Image1->setTagText(QStringLiteral("kept"));
    tab.CloudImage1DblClick();
    QCOMPARE(rig.f.main().chatTab->Image1->picture().pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(rig.f.main().chatTab->Image1->tagText(), QStringLiteral("kept"));
    QCOMPARE(rig.f.app->PhotoFm1->windowTitle(), QStringLiteral("p.png"));
    // No preview for other names; a folder disables "Download".
    rig.select(QStringLiteral("a.txt"));
    QVERIFY(tab.CloudImage1->isHidden());
    rig.select(QStringLiteral("Pics"));
    QVERIFY(!tab.TIDownldBtn->isEnabled());
    // Nothing was written into the received-files folder.
    QVERIFY(!QFile::exists(rig.f.main().FILES_PATH + QStringLiteral("a.jpg")));
}

// The padding is appended after the picture's own bytes. Zero keeps a small file; 40 MiB pushes
// the file past the 32 MiB cap.
void TestCloudTab::dropboxPreviewFallbackKeepsTheCap_data() {
    QTest::addColumn<qint64>("padding");  // bytes after the picture's own
    QTest::addColumn<bool>("shown");
    QTest::newRow("small picture") << qint64(0) << true;
    QTest::newRow("beyond 32 MiB") << qint64(40) * 1024 * 1024 << false;
}

void TestCloudTab::dropboxPreviewFallbackKeepsTheCap() {
    QFETCH(qint64, padding);
    QFETCH(bool, shown);
    CloudRig rig(CloudService::Dropbox);
    QByteArray jpeg = redPicture("JPG");
    // Decoders stop at the picture's end, so the padded file still holds a readable picture and
    // only its size changes.
    jpeg.append(padding, '\0');  // a reader stops at the picture's end
    rig.fake->drive().addFile(rig.fake->drive().rootId(), QStringLiteral("big.jpg"), jpeg);
    // With the temporary links expired, the preview has to come through the fallback download.
    rig.fake->expireDownloadLinks();  // the temporary link gives no picture
    rig.seedTokens();

    rig.tab().TIConnectBtnClick();  // selects big.jpg, the only item
    QCOMPARE(rig.tab().FileName->text(), QStringLiteral("big.jpg"));
    QVERIFY(!rig.tab().CloudImage1->isHidden());
    // The preview widget is shown in both rows, but the picture loads only for the small file.
    // Going over the cap gives no warning.
    QCOMPARE(!rig.tab().CloudImage1->picture().isNull(), shown);
    QCOMPARE(rig.f.dialogs.textsOf(QStringLiteral("warning")), QStringList());
}

void TestCloudTab::transfersAreRecorded() {
    QFETCH(CloudService, service);
    CloudRig rig(service);
    rig.connectFilled();
    CloudTab& tab = rig.tab();
    QVERIFY(rig.connected());
    const CloudConfig defaults = defaultCloudConfig(service);
    QTemporaryDir local;
    const QByteArray small = testBytes(1000, 1);
    // The large file is 300 KiB above the service's default largeFileThreshold, so it exceeds that
    // threshold for every service row.
    const QByteArray large = testBytes(defaults.largeFileThreshold + 300 * 1024, 2);
    const QString smallPath = writeTestFile(local, QStringLiteral("small.bin"), small);
    const QString largePath = writeTestFile(local, QStringLiteral("large"), large);

    // A folder inside Docs, then both files into it (the second upload keeps the target).
    rig.select(QStringLiteral("Docs"));
    // The queued input answers the new-folder name prompt, and the folder is created under the
    // selected Docs.
    rig.f.dialogs.inputResults << QStringLiteral("New");
    tab.TIAddFldrBtnClick();
    QVERIFY(node(tab.TreeView1, QStringLiteral("New")));
    QCOMPARE(node(tab.TreeView1, QStringLiteral("New"))->parent()->text(0), QStringLiteral("Docs"));
    rig.select(QStringLiteral("New"));
    // A single dialog answer carries both files. Both land in New, and the progress bar ends at
    // its maximum.
    rig.f.dialogs.openFileResults << QStringList{smallPath, largePath};
    tab.TIUpLdBtnClick();
    QTreeWidgetItem* uploaded = node(tab.TreeView1, QStringLiteral("large"));
    QVERIFY(uploaded && uploaded->parent()->text(0) == u"New");
    QVERIFY(node(tab.TreeView1, QStringLiteral("small.bin")));
    QCOMPARE(tab.ProgressBar1->value(), tab.ProgressBar1->maximum());
    // The tree keeps the name "large", but the progress label and the audit row use the display
    // name "large.jpg", since the path has no dot (see rules).
    QCOMPARE(tab.ProgressLabel->text(), QStringLiteral("Uploading File - large.jpg"));

    // Download the large file back.
    rig.select(QStringLiteral("large"));
    QCOMPARE(tab.Size->text(), QString::number(large.size()));
    const QString target = local.filePath(QStringLiteral("back.bin"));
    // The queued path answers the save dialog, and the downloaded bytes must match the upload
    // exactly.
    rig.f.dialogs.pathResults << target;
    tab.TIDownldBtnClick();
    QCOMPARE(readLocalFile(target), large);

    // Delete the small one.
    rig.select(QStringLiteral("small.bin"));
    // A true answer confirms the deletion, whose question text is checked below.
    rig.f.dialogs.answers << true;
    tab.TIDeltBtnClick();
    QVERIFY(!node(tab.TreeView1, QStringLiteral("small.bin")));
    QCOMPARE(rig.f.dialogs.textsOf(QStringLiteral("confirm")),
             QStringList{"Are you sure to delete item:small.bin"});

    // Rows end with " - path - service - ID", and IDs run across both lists in the order of the
    // transfers. The two uploads take 1 and 2 and the download takes 3, as the received row shows.
    const QString name = auditServiceName(rig.f.main().WKRDBTN);
    const QStringList sent = lines(rig.audit().ListBox8);
    QCOMPARE(sent.size(), 3);
    QVERIFY(sent[0].startsWith(u"small.bin - Uploaded small.bin on "));
    QVERIFY(sent[0].endsWith(" - " + smallPath + " - " + name + " - 1"));
    QVERIFY(sent[1].startsWith(u"large.jpg - Uploaded large.jpg on "));
    QVERIFY(sent[2].startsWith(u"small.bin - small.bin Deleted "));
    const QStringList received = lines(rig.audit().ListBox7);
    QCOMPARE(received.size(), 1);
    QVERIFY(received[0].startsWith(u"back.bin - back.bin Downloaded on "));
    QVERIFY(received[0].endsWith(" - " + target + " - " + name + " - 3"));
}

void TestCloudTab::failedTransfersRecordNothing() {
    CloudRig rig(CloudService::OneDrive);
    rig.connectFilled();
    CloudTab& tab = rig.tab();
    QTemporaryDir local;

    // A download that fails keeps the existing file and writes no row.
    const QString target = writeTestFile(local, QStringLiteral("keep.txt"), "old");
    rig.select(QStringLiteral("top.txt"));
    // failNext makes the fake's next single request fail with 403 and this error body.
    rig.fake->failNext(1, 403, {}, R"({"error":{"code":"accessDenied","message":"No"}})");
    rig.f.dialogs.pathResults << target;
    tab.TIDownldBtnClick();
    QCOMPARE(readLocalFile(target), QByteArray("old"));
    // Three directory entries mean the failed download left no partial or temporary file next to
    // keep.txt.
    QCOMPARE(QDir(local.path()).count(), uint(3));  // ".", "..", keep.txt

    // An upload that fails writes no row either, and says which service and file.
    rig.select(QStringLiteral("Docs"));
    rig.f.dialogs.openFileResults << QStringList{writeTestFile(local, QStringLiteral("a.txt"), "x")};
    tab.TIUpLdBtnClick();  // Docs already holds a.txt
    const QStringList warnings = rig.f.dialogs.textsOf(QStringLiteral("warning"));
    // The upload's warning is the second of two and names the service and the file. ClientDataSet5
    // stays empty and the tab stays connected.
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings[1].startsWith(u"OneDrive: Uploading a.txt failed."), qPrintable(warnings[1]));
    QCOMPARE(rig.f.main().ClientDataSet5.recordCount(), 0);
    QVERIFY(rig.connected());
}

void TestCloudTab::fileDialogsStartAsTheTabAsks() {
    CloudRig rig(CloudService::Dropbox);
    rig.connectFilled();
    CloudTab& tab = rig.tab();
    ScriptedDialogs& dialogs = rig.f.dialogs;

    // Download: the file-kind filter in the dialog's own form, its second entry, ".jpg" added
    // to a name typed without an extension.
    rig.select(QStringLiteral("top.txt"));
    tab.TIDownldBtnClick();  // cancelled
    rig.select(QStringLiteral("p.png"));
    tab.TIDownldBtnClick();
    QCOMPARE(dialogs.saves.size(), 2);
    // A .txt file gets the list with Txt and Htm and an unrestricted "All Files". A picture gets
    // the list without them, with "All Files" limited to picture extensions.
    QCOMPARE(dialogs.saves[0].filter,
             QStringLiteral("Bitmap (*.bmp);;Icon (*.ico);;Jpg (*.jpg);;Jpeg (*.jpeg);;Png (*.png);;"
                            "Gif (*.gif);;Tif (*.tif);;Wmf (*.wmf);;Txt (*.txt);;Htm (*.htm *html);;"
                            "All Files (*)"));
    QCOMPARE(dialogs.saves[1].filter,
             QStringLiteral("Bitmap (*.bmp);;Icon (*.ico);;Jpg (*.jpg);;Jpeg (*.jpeg);;Png (*.png);;"
                            "Gif (*.gif);;Tif (*.tif);;Wmf (*.wmf);;"
                            "All Files (*.bmp *.ico *.jpg *.jpeg *.png *.gif *.tif *.wmf)"));
    // Both dialogs start on the second filter entry and add "jpg" to a name typed without an
    // extension.
    for (const ScriptedDialogs::SaveAsked& asked : dialogs.saves) {
        QCOMPARE(asked.setup.filterIndex, 2);
        QCOMPARE(asked.setup.defaultSuffix, QStringLiteral("jpg"));
    }
    QCOMPARE(dialogs.proposedSavePaths(),
             (QStringList{rig.f.main().SENDFILE_PATH + "top.txt", rig.f.main().SENDFILE_PATH + "p.png"}));

    // Upload brings no filter of its own: none before any other use, then the last one set.
    tab.TIUpLdBtnClick();
    rig.f.main().chatTab->OpnImgBtnClick();
    tab.TIUpLdBtnClick();
    QCOMPARE(dialogs.openFilters.size(), 3);
    QVERIFY(dialogs.openFilters[0].isNull());
    QCOMPARE(dialogs.openFilters[2], dialogs.openFilters[1]);
    QVERIFY(dialogs.openFilters[1].startsWith(u"Jpg (*.jpg)"));
}

// Rows pair a cloud name with the name proposed after SENDFILE_PATH, and an empty proposal leaves
// the folder alone.
void TestCloudTab::downloadProposesOnlyTheLastPart_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("proposed");  // after the received-files folder
    QTest::newRow("climbs two folders") << "../../x" << "x";
    QTest::newRow("a folder path") << "a/b" << "b";
    QTest::newRow("backslashes") << "..\\x" << "x";
    QTest::newRow("the parent") << ".." << "";
    QTest::newRow("ends in a dot") << "a/." << "";
    QTest::newRow("ends in a slash") << "x/" << "";
    // Fitted as a received attachment's name.
    QTest::newRow("line feed") << "two\nlines.txt" << "two_lines.txt";
    QTest::newRow("escape") << "esc\x1b[31m.txt" << "esc_[31m.txt";
    QTest::newRow("NUL") << QString(QStringLiteral("nul") + QChar(0) + QStringLiteral("byte.txt"))
                         << "nul_byte.txt";
    QTest::newRow("tab in the last part") << "a/b\tc" << "b_c";
    // 296 letters plus ".pdf" make 300 characters; the proposal keeps ".pdf" and 236 letters, 240
    // in all.
    QTest::newRow("long name keeps its extension")
        << QString(296, u'n') + QStringLiteral(".pdf") << QString(236, u'n') + QStringLiteral(".pdf");
    // A name that shows another extension than it has is not proposed.
    QTest::newRow("reverses the text direction") << QStringLiteral("photo\u202Egpj.exe") << "";
}

// The single file is the item selected by name. The cancelled save dialog still records the path
// it proposed.
void TestCloudTab::downloadProposesOnlyTheLastPart() {
    QFETCH(QString, name);
    QFETCH(QString, proposed);
    CloudRig rig(CloudService::GoogleDrive);  // Drive takes any character in a name
    rig.fake->drive().addFile(rig.fake->drive().rootId(), name, "evil");
    rig.seedTokens();
    rig.tab().TIConnectBtnClick();
    rig.select(name);

    rig.tab().TIDownldBtnClick();  // cancelled
    QCOMPARE(rig.f.dialogs.proposedSavePaths(),
             QStringList{rig.f.main().SENDFILE_PATH + proposed});
}

// AddtoDrvHistoryFile with "D" fills ListBox7 and with "U" fills ListBox8. IDs count from 1 across
// both, so the download is 1 and a, b and c are 2 to 4.
void TestCloudTab::auditListsAndDeleteKey() {
    CloudRig rig(CloudService::Dropbox);
    CloudAudit& audit = rig.audit();
    QTemporaryDir local;
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString picturePath = local.filePath(QStringLiteral("pic.png"));
    QVERIFY(picture.save(picturePath));
    audit.AddtoDrvHistoryFile(QStringLiteral("D"), QStringLiteral("pic.png"),
                              QStringLiteral("pic.png Downloaded on x"), picturePath,
                              QStringLiteral("DownLoaded"));
    for (const char* name : {"a", "b", "c"})
        audit.AddtoDrvHistoryFile(QStringLiteral("U"), QString::fromLatin1(name),
                                  QStringLiteral("Uploaded"), QStringLiteral("/x/") + QString::fromLatin1(name),
                                  QStringLiteral("Uploaded"));
    QCOMPARE(lines(audit.ListBox7),
             QStringList{"pic.png - pic.png Downloaded on x - " + picturePath + " - DropBox - 1"});
    QCOMPARE(audit.ListBox8->count(), 3);
    DataSet& table = rig.f.main().ClientDataSet5;
    // Row 2 (upload a) belongs to LOCAL_USER and is stored with SentRecv "S".
    QVERIFY(table.locate(QStringLiteral("ID"), 2));
    QCOMPARE(table.asString(QStringLiteral("UserID")), rig.f.main().LOCAL_USER);
    QCOMPARE(table.asString(QStringLiteral("SentRecv")), QStringLiteral("S"));

    // A click on a received picture shows it; its name and description go to the labels.
    audit.ListBox7->setCurrentRow(0);
    audit.ListBox7Click();
    QCOMPARE(rig.tab().Image3->picture().pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(rig.tab().FileName->text(), QStringLiteral("pic.png"));
    QCOMPARE(rig.tab().Created->text(), QStringLiteral("pic.png Downloaded on x"));

    // No to the second of three ticked rows: the first is gone from the table, still listed.
    for (int row = 0; row < 3; ++row) audit.ListBox8->item(row)->setCheckState(Qt::Checked);
    audit.ListBox8->setCurrentRow(0);
    // The answers are taken in order over the ticked rows. Yes deletes ID 2 and no keeps ID 3, but
    // the list keeps all three rows until it is rebuilt.
    rig.f.dialogs.answers << true << false;
    audit.ListBox8KeyDown();
    QVERIFY(!table.locate(QStringLiteral("ID"), 2));
    QVERIFY(table.locate(QStringLiteral("ID"), 3));
    QCOMPARE(audit.ListBox8->count(), 3);

    // The lists are filled again at the next start.
    rig.f.stop();
    rig.f.start();
    QCOMPARE(rig.audit().ListBox7->count(), 1);
    QCOMPARE(rig.audit().ListBox8->count(), 2);
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Returning false lets every event, paints included, still reach the progress bar.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void TestCloudTab::largeUploadKeepsTheTabPainting() {
    CloudRig rig(CloudService::Dropbox);
    rig.fillDrive();
    rig.seedTokens();
    // The identity number is fixed to 5 for this run.
    rig.f.main().drawIdentityNumber = [] { return 5; };
    // The window is shown and the cloud tab made current so the progress bar is visible and can
    // receive paint events.
    rig.f.app->show();
    rig.f.main().TabControl1->setCurrentWidget(rig.f.main().TabCloud);
    CloudTab& tab = rig.tab();
    tab.TIConnectBtnClick();
    QVERIFY(rig.connected());
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("big.bin"));
    QFile file(path);
    // The file is resized to 256 MiB, and the new space is filled with zeros.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(256LL * 1024 * 1024));
    file.close();

    PaintCounter painted;
    tab.ProgressBar1->installEventFilter(&painted);
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    // Each timeout stores the longest gap since the previous one. Timeouts fire only while events
    // are processed, so a long upload step shows up as a long gap.
    connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticker.start(20);
    clock.start();
    rig.select(QStringLiteral("Docs"));
    rig.f.dialogs.openFileResults << QStringList{path};
    tab.TIUpLdBtnClick();
    ticker.stop();
    QCOMPARE(rig.f.dialogs.textsOf(QStringLiteral("warning")), QStringList());

    QVERIFY(node(tab.TreeView1, QStringLiteral("big.bin")));
    QCOMPARE(tab.ProgressBar1->value(), tab.ProgressBar1->maximum());
    QVERIFY2(painted.paints > 5, qPrintable(QString::number(painted.paints)));
    // Ticks are at most about 150 ms apart here; a window held for the upload misses them for
    // all of its seconds.
    QVERIFY2(longestGap < 2000, qPrintable(QString::number(longestGap)));
}

void TestCloudTab::rules_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no dot anywhere") << "/Users/a/scan" << "scan.jpg";
    // ".jpg" is added only when the whole path has no dot, so a dot in a folder name leaves "scan"
    // bare.
    QTest::newRow("dot in a folder") << "/Users/a.b/scan" << "scan";
    QTest::newRow("blanks trimmed") << "/x/ report.pdf " << "report.pdf";
}

void TestCloudTab::rules() {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(uploadDisplayName(path, u'/'), shown);
    // The preview check ignores case: ".JPG" passes and ".gif" does not.
    QVERIFY(isPreviewName(QStringLiteral("holiday.JPG")));
    QVERIFY(!isPreviewName(QStringLiteral("holiday.gif")));
    // A blank part is left out of the joined text, so "n", "  ", "/p", "DropBox" gives three
    // parts.
    QCOMPARE(cloudAuditText("n", "  ", "/p", "DropBox"), QStringLiteral("n - /p - DropBox"));
    const AuditLineParts blank = splitAuditLine(QStringLiteral("n - /p - DropBox - 4"));
    QCOMPARE(blank.created, QStringLiteral("/p"));  // the later parts move forward
    QCOMPARE(blank.path, QStringLiteral("DropBox"));
}

// The date is written with two-digit month and day, but hour, minute and second are written
// without leading zeros. 09:07:03 gives "973", and 10:00:00 gives "1000".
void TestCloudTab::flopDate_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("morning") << QDateTime(QDate(2026, 3, 5), QTime(9, 7, 3)) << "20260305973";
    QTest::newRow("afternoon") << QDateTime(QDate(2026, 3, 5), QTime(14, 30, 45))
                               << "20260305143045";
    QTest::newRow("ten o'clock") << QDateTime(QDate(2026, 11, 25), QTime(10, 0, 0))
                                 << "202611251000";
    QTest::newRow("one past") << QDateTime(QDate(2026, 1, 1), QTime(1, 2, 3)) << "20260101123";
}

void TestCloudTab::flopDate() {
    QFETCH(QDateTime, when);
    QFETCH(QString, stamp);
    QCOMPARE(FlopDate(when), stamp);
}

QTEST_MAIN(TestCloudTab)
#include "tst_cloud_tab.moc"
