#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "platform/lan/LanError.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/lan/TestCopy.h"

using namespace Qt::StringLiterals;

// Discovery, pairing and profile listing between managers living in this one process.
class LanDiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void twoManagersPairAndListEachOthersProfile();
    void threeManagersAllListEachOther();
    void wrongCodeRefusesPairingBothWays();
    void profilesOfAnotherGroupAreNotListed();
    void managerStartingLaterIsFoundWithoutNewSearch();
    void shutdownIsReportedToTheOthers();
    void silentManagerIsReportedGone();
    void disabledManagerRefusesOperations();

private:
    std::unique_ptr<TestCopy> copy(const QString& profileText, const QString& code = u"1234"_s,
                                   const QString& group = u"a"_s);
    LanConfig m_config;
    QTemporaryDir m_spool;
};

std::unique_ptr<TestCopy> LanDiscoveryTest::copy(const QString& profileText, const QString& code,
                                                 const QString& group) {
    auto made = std::make_unique<TestCopy>(m_config, profileText, code, u"TestManager"_s, group);
    made->manager.setEnabled(true);
    return made;
}

void LanDiscoveryTest::init() {
    LAN_SKIP_UNLESS_ISOLATED();
    QVERIFY(m_spool.isValid());
    m_config = lantest::loopbackConfig(lantest::freeUdpPort(), m_spool.path());
}

void LanDiscoveryTest::twoManagersPairAndListEachOthersProfile() {
    const auto ann = copy(u"Peer 1:Ann 57"_s);
    const auto bob = copy(u"Peer 1:Bob 3"_s);
    ann->manager.discoverManagers();

    QTRY_VERIFY(ann->lists(*bob) && bob->lists(*ann));
    const LanRemoteProfile seen = ann->remoteProfileOf(*bob);
    QCOMPARE(seen.managerId, bob->manager.identifier());
    QCOMPARE(seen.profileId, bob->profile.identifier());
    QCOMPARE(seen.text, u"Peer 1:Bob 3"_s);
    QCOMPARE(seen.group, u"a"_s);
    QCOMPARE(seen.type, LanAppProfile::Type);
    QCOMPARE(seen.version, LanAppProfile::Version);
    QCOMPARE(ann->manager.pairedManagers().size(), 1);
    QCOMPARE(ann->manager.pairedManagers().front().id, bob->manager.identifier());
    QCOMPARE(ann->manager.pairedManagers().front().text, u"TestManager"_s);
    // The code was asked for by the side that paired, never taken from the wire.
    QVERIFY(ann->passwordRequests.contains(bob->manager.identifier()) ||
            bob->passwordRequests.contains(ann->manager.identifier()));
}

void LanDiscoveryTest::threeManagersAllListEachOther() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    const auto bob = copy(u"Peer 1:Bob"_s);
    const auto cid = copy(u"Peer 1:Cid"_s);
    ann->manager.discoverManagers();
    bob->manager.discoverManagers();

    QTRY_VERIFY(ann->lists(*bob) && ann->lists(*cid) && bob->lists(*ann) && bob->lists(*cid) &&
                cid->lists(*ann) && cid->lists(*bob));
    QCOMPARE(ann->manager.remoteProfiles().size(), 2);
    QCOMPARE(cid->manager.pairedManagers().size(), 2);
}

void LanDiscoveryTest::wrongCodeRefusesPairingBothWays() {
    const auto ann = copy(u"Peer 1:Ann"_s, u"1234"_s);
    const auto bob = copy(u"Peer 1:Bob"_s, u"9999"_s);
    ann->manager.discoverManagers();

    // Ann pairs at the end of her search, Bob as soon as he hears her search.
    QTRY_VERIFY(!ann->pairResults.isEmpty() && !bob->pairResults.isEmpty());
    QVERIFY(!ann->pairResults.contains(true) && !bob->pairResults.contains(true));
    QVERIFY(ann->manager.pairedManagers().isEmpty());
    QVERIFY(bob->manager.pairedManagers().isEmpty());
    QVERIFY(!ann->lists(*bob) && !bob->lists(*ann));
}

void LanDiscoveryTest::profilesOfAnotherGroupAreNotListed() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    const auto other = copy(u"Peer 1:Other"_s, u"1234"_s, u"b"_s);
    LanAppProfile second(other->manager);
    second.setText(u"Peer 1:Other, group a"_s);
    second.setGroup(u"a"_s);
    second.setEnabled(true);
    ann->manager.discoverManagers();

    QTRY_COMPARE(ann->manager.remoteProfiles().size(), 1);
    QCOMPARE(ann->manager.remoteProfiles().front().profileId, second.identifier());
    QVERIFY(!ann->lists(*other));
    // The other manager has a profile of group a too, so it lists Ann.
    QTRY_VERIFY(other->lists(*ann));
}

void LanDiscoveryTest::managerStartingLaterIsFoundWithoutNewSearch() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    ann->manager.discoverManagers();
    QTest::qWait(int(m_config.discoveryTime.count()) + 100);
    QVERIFY(ann->manager.remoteProfiles().isEmpty());

    const auto bob = copy(u"Peer 1:Bob"_s);
    QTRY_VERIFY(ann->lists(*bob));
    QTRY_VERIFY(bob->lists(*ann));
}

void LanDiscoveryTest::shutdownIsReportedToTheOthers() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    const auto bob = copy(u"Peer 1:Bob"_s);
    auto cid = copy(u"Peer 1:Cid"_s);
    ann->manager.discoverManagers();
    QTRY_VERIFY(ann->lists(*cid) && bob->lists(*cid) && ann->lists(*bob));

    const QString cidId = cid->manager.identifier();
    cid.reset();
    QTRY_VERIFY(ann->shutdowns.contains(cidId) && bob->shutdowns.contains(cidId));
    QCOMPARE(ann->manager.remoteProfiles().size(), 1);
    QVERIFY(ann->lists(*bob) && bob->lists(*ann));
    // Well before the silence limit: the goodbye did it.
    QVERIFY(ann->shutdowns.size() == 1);
}

void LanDiscoveryTest::silentManagerIsReportedGone() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    // Bob's own broadcasts go nowhere, so after pairing Ann never hears from him again.
    LanConfig mute = m_config;
    mute.broadcastAddresses = {QHostAddress(u"192.0.2.1"_s)};
    TestCopy bob(mute, u"Peer 1:Bob"_s, u"1234"_s);
    bob.manager.setEnabled(true);
    ann->manager.discoverManagers();  // Bob answers the search directly

    QTRY_VERIFY(ann->lists(bob));
    QTRY_VERIFY_WITH_TIMEOUT(ann->shutdowns.contains(bob.manager.identifier()),
                             int(m_config.peerTimeout.count()) * 3);
    QVERIFY(!ann->lists(bob));
}

void LanDiscoveryTest::disabledManagerRefusesOperations() {
    TestCopy idle(m_config, u"Peer 1:Idle"_s, u"1234"_s);
    QVERIFY_THROWS_EXCEPTION(LanError, idle.manager.discoverManagers());
    QVERIFY_THROWS_EXCEPTION(LanError, idle.manager.pairManager({}));
    QVERIFY(!idle.profile.connectTo({}));
}

QTEST_GUILESS_MAIN(LanDiscoveryTest)
#include "tst_lan_discovery.moc"
