/*
 * Tests how running copies of the program find one another over a loopback LAN. Each AppFixture
 * writes LAN settings for one shared free UDP port, and the tests check the peers combo box, the
 * options list, REMOTE_USER and the connection state as copies start and stop. Stranger builds a
 * bare manager and profile with chosen texts and pairing code, to show what is left out of the
 * lists or refused. The waits use QTRY_ macros with kWait because discovery completes
 * asynchronously, and init runs LAN_SKIP_UNLESS_ISOLATED before each test.
 */
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

#include "app/SetOptions.h"
#include "app/VestrelM.h"
#include "messaging/ChatTab.h"
#include "messaging/Peers.h"
#include "messaging/Sending.h"
#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanManager.h"
#include "platform/lan/internal/Datagram.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tables/TableDefs.h"
#include "harness/AppFixture.h"

namespace {

// Milliseconds any QTRY_ wait may take before the test fails.
constexpr int kWait = 10000;

// The texts of the peers combo box, in list order.
QStringList entries(const TVestrel1& m) {
    QStringList texts;
    for (int i = 0; i < m.peers->CMBUSERS->count(); ++i) texts << m.peers->CMBUSERS->itemText(i);
    return texts;
}

// A manager and profile of another program (or another version) on the same LAN.
struct Stranger {
    Stranger(quint16 port, const QString& managerText, const QString& profileText,
             const QString& code = "4821")
        : manager(lantest::loopbackConfig(port)), profile(manager) {
        manager.setText(managerText);
        manager.setPassword(code);
        // The manager answers each password request with code, the same code it set as its own, so
        // pairing with a copy that expects another code fails, as wrongCodesShowOnTheStatusBar
        // shows.
        QObject::connect(&manager, &LanManager::requestManagerPassword,
                         [code](const QString&, QString& password) { password = code; });
        profile.setText(profileText);
        profile.setGroup("a");
        profile.setEnabled(true);
        manager.setEnabled(true);
    }
    LanManager manager;
    LanAppProfile profile;
};

}  // namespace

class TestPeers : public QObject {
    Q_OBJECT
private slots:
    void init() { LAN_SKIP_UNLESS_ISOLATED(); }
    void copiesFindEachOtherAndKeepTheChosenTarget();
    void strangersAreNeverListed();
    void aCopyThatEndsLeavesTheLists();
    void wrongCodesShowOnTheStatusBar();
    void aManagerThatNeverAnswersDoesNotHoldTheWindow();
    void peerTest_data();
    void peerTest();
};

void TestPeers::copiesFindEachOtherAndKeepTheChosenTarget() {
    const quint16 port = lantest::freeUdpPort();
    AppFixture ann, bob, cid;
    // All copies share one port, so each hears the others' announcements.
    for (AppFixture* f : {&ann, &bob, &cid}) f->writeLoopbackLanSettings(port);
    // Only the first copy has a local user name, so its entry shows that name before its number.
    // The copy started with 12 is listed as the prefix followed by 12 alone.
    writeTableFile(ann.path("Options.cds"), TableDefs::options(), {{{"LocalUser", "Ann"}}});

    ann.startAndShow(57);
    bob.startAndShow(12);
    QTRY_COMPARE_WITH_TIMEOUT(entries(ann.main()), QStringList{"Vestrel 1:12"}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(entries(bob.main()), QStringList{"Vestrel 1:Ann 57"}, kWait);
    // REMOTE_USER is the entry text after its ten-character prefix. A lone peer becomes the target
    // at once, which enables both send buttons.
    QCOMPARE(bob.main().REMOTE_USER, "Ann 57");
    QVERIFY(bob.main().WKConnected);
    QVERIFY(bob.main().chatTab->SendMsgBtn->isEnabled());
    QVERIFY(bob.main().chatTab->SendFileBtn->isEnabled());
    QCOMPARE(bob.app->SetOptn1->ListBox5->count(), 1);
    QCOMPARE(bob.app->SetOptn1->ListBox5->item(0)->text(), "Vestrel 1:Ann 57");

    // A third copy: everyone lists the two others; a copy that had a target keeps it.
    cid.startAndShow(99);
    // With three copies running, each sees two entries, and a copy that already had a target keeps
    // it instead of switching to the newcomer.
    for (AppFixture* f : {&ann, &bob, &cid}) {
        QTRY_COMPARE_WITH_TIMEOUT(f->main().peers->CMBUSERS->count(), 2, kWait);
        QCOMPARE(f->main().REMOTE_USER, f->main().peers->CMBUSERS->currentText().mid(10));
        QVERIFY(f->main().WKConnected);
    }
    QCOMPARE(ann.main().REMOTE_USER, "12");
    QCOMPARE(bob.main().REMOTE_USER, "Ann 57");
    // Choosing the second entry connects it and takes its user.
    ann.main().peers->CMBUSERS->setCurrentIndex(1);
    // Which copy is second in the list depends on discovery order, so the chosen copy is worked
    // out from the entry text.
    const QString chosen = entries(ann.main()).at(1);
    QCOMPARE(ann.main().REMOTE_USER, chosen.mid(10));
    QVERIFY(ann.main().peers->target().has_value());
    AppFixture& chosenCopy = chosen == "Vestrel 1:12" ? bob : cid;
    AppFixture& otherCopy = chosen == "Vestrel 1:12" ? cid : bob;

    // A fourth copy starts: the lists are rebuilt, and the choice stays the target.
    AppFixture dan;
    dan.writeLoopbackLanSettings(port);
    dan.startAndShow(33);
    // The fourth copy causes a rebuild, yet the current entry and the target profile id stay on
    // the chosen copy.
    QTRY_COMPARE_WITH_TIMEOUT(ann.main().peers->CMBUSERS->count(), 3, kWait);
    QCOMPARE(ann.main().peers->CMBUSERS->currentText(), chosen);
    QCOMPARE(ann.main().peers->target()->profileId, chosenCopy.main().peers->TetheringAppProfile1->identifier());
    QCOMPARE(ann.main().REMOTE_USER, chosen.mid(10));
    ann.main().chatTab->Memo2->setPlainText("for you");
    ann.main().sending->SendMsgBtnClick();
    // A message sent now reaches the chosen copy's conversation only.
    QTRY_VERIFY_WITH_TIMEOUT(chosenCopy.main().Memo1->toPlainText().endsWith("for you"), kWait);
    QVERIFY(!otherCopy.main().Memo1->toPlainText().contains("for you"));

    // Only once the chosen copy is gone does the first entry become the target.
    chosenCopy.stop();
    // The chosen copy's departure drops its entry, and only then does the first entry become
    // current and supply REMOTE_USER.
    QTRY_COMPARE_WITH_TIMEOUT(ann.main().peers->CMBUSERS->count(), 2, kWait);
    QCOMPARE(ann.main().peers->CMBUSERS->currentIndex(), 0);
    QCOMPARE(ann.main().REMOTE_USER, entries(ann.main()).at(0).mid(10));
}

void TestPeers::strangersAreNeverListed() {
    const quint16 port = lantest::freeUdpPort();
    // Listed by the manager before the peer: another application and another version of this one.
    Stranger otherApp(port, "SomeOtherManager", "Vestrel 1:Mallory 1");
    Stranger otherVersion(port, "MediaReceiverManager1", "Vestrel 2:Eve 2");
    // Gives the two strangers time to announce before the first copy starts.
    QTest::qWait(200);
    AppFixture ann, bob;
    ann.writeLoopbackLanSettings(port);
    bob.writeLoopbackLanSettings(port);
    ann.startAndShow(1);
    // Waits until the copy's manager has heard the strangers, so they come before the peer in its
    // remote-profile list.
    QTRY_VERIFY_WITH_TIMEOUT(!ann.main().peers->TethMangr1->remoteProfiles().isEmpty(), kWait);
    bob.startAndShow(2);
    QTRY_COMPARE_WITH_TIMEOUT(entries(ann.main()), QStringList{"Vestrel 1:2"}, kWait);
    const QList<LanRemoteProfile> all = ann.main().peers->TethMangr1->remoteProfiles();
    QVERIFY(all.size() >= 2);
    QVERIFY(all.first().text != "Vestrel 1:2");  // the non-peer comes first in the manager's list
    // The peer is found behind the non-peer entries and becomes the target.
    QCOMPARE(ann.main().peers->target()->profileId, bob.main().peers->TetheringAppProfile1->identifier());
    QCOMPARE(ann.main().REMOTE_USER, "2");
}

void TestPeers::aCopyThatEndsLeavesTheLists() {
    const quint16 port = lantest::freeUdpPort();
    AppFixture ann, bob;
    ann.writeLoopbackLanSettings(port);
    bob.writeLoopbackLanSettings(port);
    ann.startAndShow(1);
    bob.startAndShow(2);
    QTRY_COMPARE_WITH_TIMEOUT(ann.main().peers->CMBUSERS->count(), 1, kWait);
    // Stopping the second copy empties both lists and disables sending, while REMOTE_USER keeps
    // its last value.
    bob.stop();
    QTRY_COMPARE_WITH_TIMEOUT(ann.main().peers->CMBUSERS->count(), 0, kWait);
    QCOMPARE(ann.app->SetOptn1->ListBox5->count(), 0);
    QVERIFY(!ann.main().chatTab->SendMsgBtn->isEnabled());
    QCOMPARE(ann.main().REMOTE_USER, "2");  // kept while nobody is listed
}

void TestPeers::wrongCodesShowOnTheStatusBar() {
    const quint16 port = lantest::freeUdpPort();
    AppFixture ann;
    ann.writeLoopbackLanSettings(port);
    ann.startAndShow(1);
    // The stranger starts after the copy, then runs its own manager discovery and collects every
    // manager it hears.
    Stranger mallory(port, "MediaReceiverManager1", "Vestrel 1:Mallory 1", "0000");
    QList<LanRemoteManager> heard;
    QObject::connect(&mallory.manager, &LanManager::endManagersDiscovery,
                     [&](const QList<LanRemoteManager>& managers) { heard += managers; });
    mallory.manager.discoverManagers();
    QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty(), kWait);
    // The default number of free tries, each with the wrong code.
    for (int i = 0; i < LanConfig().freeCodeTries; ++i) QVERIFY(!mallory.manager.pairManager(heard.front()));
    QTRY_COMPARE_WITH_TIMEOUT(ann.main().Label1->text(), Peers::WrongCodeStatus, kWait);
    QCOMPARE(entries(ann.main()), QStringList());
}

void TestPeers::aManagerThatNeverAnswersDoesNotHoldTheWindow() {
    const quint16 port = lantest::freeUdpPort();
    AppFixture ann;
    ann.writeLoopbackLanSettings(port);
    ann.startAndShow(1);
    // Announcements with the program's manager text, of managers that take the connection and
    // then say nothing.
    QTcpServer silent;
    // Port 0 lets the system pick a free port for the silent server; the announcements read it
    // back through serverPort.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // A timer of the window, which must keep its pace throughout.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    QTimer tick;
    // Records the longest gap between ticks on the event loop the window shares, which any
    // blocking wait would stretch.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(20);
    QUdpSocket forger;
    for (int i = 0; i < 20; ++i) {
        // Twenty announcements with distinct ids, each pointing at the silent server, go straight
        // to the shared LAN port.
        forger.writeDatagram(lan::datagram::encode({lan::datagram::Kind::Announce, QString("silent-%1").arg(i),
                                                    Peers::ManagerText, silent.serverPort()}),
                             QHostAddress::LocalHost, port);
    }
    // The copy must reach the silent server at least once before its pace is judged, and the extra
    // second gives further connects time to stall.
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), kWait);
    QTest::qWait(1000);
    // A window held while a silent manager is awaited stops for the connect limit (5 s); ticks
    // of 20 ms are never that far apart otherwise, even on a busy machine.
    QVERIFY2(longestGap < 2500, qPrintable(QString::number(longestGap)));
    QCOMPARE(entries(ann.main()), QStringList());
}

void TestPeers::peerTest_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("peer");
    // isPeer accepts a text that starts with the exact prefix, case and digit included, even with
    // nothing after the colon.
    QTest::newRow("number only") << "Vestrel 1:0" << true;
    QTest::newRow("name") << "Vestrel 1:Ann 57" << true;
    QTest::newRow("other case") << "vestrel 1:Ann 57" << false;
    QTest::newRow("digit 2") << "Vestrel 2:Ann 57" << false;
    QTest::newRow("prefix only") << "Vestrel 1:" << true;
    QTest::newRow("short") << "Vestrel" << false;
}

void TestPeers::peerTest() {
    QFETCH(QString, text);
    QFETCH(bool, peer);
    LanRemoteProfile profile;
    profile.text = text;
    QCOMPARE(Peers::isPeer(profile), peer);
}

QTEST_MAIN(TestPeers)
#include "tst_peers.moc"
