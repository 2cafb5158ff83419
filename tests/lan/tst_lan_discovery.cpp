#include <QBuffer>
#include <QFile>
#include <QCborMap>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>

#include "platform/lan/LanError.h"
#include "platform/lan/internal/Datagram.h"
#include "platform/lan/internal/FrameCipher.h"
#include "platform/lan/internal/LanEngine.h"
#include "platform/lan/internal/ManagerCore.h"
#include "platform/lan/internal/Pake.h"
#include "platform/lan/internal/Wire.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/fakes/lan/RawLanClient.h"
#include "tests/lan/TestCopy.h"

using namespace Qt::StringLiterals;

namespace {

// Answers at 127.0.0.2 under another manager's id, up to where its behaviour makes the caller's
// handshake fail; by default it runs the exchange with a code of its own.
class Impostor : public QObject {
public:
    enum class Behaviour {
        ExchangeOnAnotherCode,
        ClosesAtOnce,
        RefusesForGood,
        RefusesForNow,
        AnswersAsAnother,
        BreaksTheProtocol,
    };

    // With the right code it finishes a pairing, posing as having the profiles given.
    explicit Impostor(const QString& managerId,
                      Behaviour behaviour = Behaviour::ExchangeOnAnotherCode,
                      const QString& code = u"9999"_s, const QList<LanRemoteProfile>& profiles = {})
        : m_managerId(managerId), m_behaviour(behaviour), m_code(code), m_profiles(profiles) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                ++open;
                connect(socket, &QTcpSocket::disconnected, this, [this] { --open; });
                if (onConnection) onConnection();
                serve(socket);
            }
        });
    }
    bool listen(const QHostAddress& at = QHostAddress(u"127.0.0.2"_s)) {
        return m_server.listen(at, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections = 0;
    int open = 0;  // connections the caller has not closed yet
    int sharesAnswered = 0;
    std::function<void()> onConnection;
    // What a refusal says.
    QString refusalReason = u"no"_s;
    qint64 refusalRetry = 1;

private:
    void serve(QTcpSocket* socket) {
        using lan::wire::FrameType;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (m_behaviour == Behaviour::ClosesAtOnce) {
            socket->close();
            return;
        }
        auto reader = std::make_shared<lan::wire::FrameReader>();
        auto channel = std::make_shared<QByteArray>();
        auto keys = std::make_shared<std::optional<lan::pake::SessionKeys>>();
        connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
            try {
                while (const auto frame = reader->read(*socket)) {
                    if (frame->type == FrameType::Hello) {
                        answerHello(*socket, frame->body, *channel);
                    } else if (frame->type == FrameType::Share) {
                        const lan::pake::Exchange exchange(m_code, *channel,
                                                           lan::pake::Side::Answerer);
                        *keys = exchange.finish(lan::wire::Fields(frame->body)
                                                    .bytes("share"_L1, lan::pake::ShareBytes));
                        ++sharesAnswered;
                        const QByteArray confirm = *keys ? (*keys)->answererConfirm
                                                         : QByteArray(lan::pake::ConfirmBytes, 0);
                        socket->write(lan::wire::encodeFrame(
                            FrameType::Answer,
                            QCborMap{{u"share"_s, exchange.share()}, {u"confirm"_s, confirm}}));
                    } else if (frame->type == FrameType::Confirm && *keys) {
                        lan::FrameCipher sealer(lan::CipherKind::XChaCha20Poly1305,
                                                lan::pake::view((*keys)->answererToCaller));
                        socket->write(sealFrames(
                            sealer,
                            lan::wire::encodeFrame(
                                FrameType::Welcome,
                                QCborMap{{u"profiles"_s, lan::wire::encodeProfiles(m_profiles)}})));
                        socket->disconnectFromHost();
                        return;
                    }
                }
            } catch (const lan::wire::ProtocolError&) {
                socket->abort();
            }
        });
    }

    void answerHello(QTcpSocket& socket, const QByteArray& hello, QByteArray& channel) {
        using lan::wire::FrameType;
        switch (m_behaviour) {
        case Behaviour::RefusesForGood:
        case Behaviour::RefusesForNow: {
            QCborMap refusal{{u"reason"_s, refusalReason}};
            if (m_behaviour == Behaviour::RefusesForNow) refusal.insert(u"retry"_s, refusalRetry);
            socket.write(lan::wire::encodeFrame(FrameType::Refuse, refusal));
            return;
        }
        case Behaviour::BreaksTheProtocol:
            socket.write(QByteArray(4, '\0'));  // a frame of length 0
            return;
        default:
            break;
        }
        const QString id =
            m_behaviour == Behaviour::AnswersAsAnother ? u"another"_s : m_managerId;
        const QByteArray challenge = lantest::challengeAs(id);
        channel = lan::pake::channel(lan::pake::endpoint(socket.peerAddress(), socket.peerPort()),
                                     lan::pake::endpoint(socket.localAddress(), socket.localPort()),
                                     hello, challenge);
        socket.write(lan::wire::encodeFrame(FrameType::Challenge, challenge));
    }

    const QString m_managerId;
    const Behaviour m_behaviour;
    const QString m_code;
    const QList<LanRemoteProfile> m_profiles;
    QTcpServer m_server;
};

// The TCP connections to `port` in this network namespace that are open or opening, counted at
// the calling end, whose state changes the moment it closes (news of it reaches the other end
// later on a busy machine); -1 when the system does not tell. The table is read twice, as it
// changes while it is read: those seen in both reads were all open at one moment between them.
int callsOpenTo(quint16 port) {
    const auto read = [port]() -> std::optional<QSet<QByteArray>> {
        QFile table(u"/proc/self/net/tcp"_s);
        if (!table.open(QIODevice::ReadOnly)) return std::nullopt;
        constexpr int Established = 1, SynSent = 2;
        QSet<QByteArray> open;
        const QList<QByteArray> lines = table.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {  // after the heading
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 4) continue;
            const auto portOf = [](const QByteArray& address) {
                return address.split(':').value(1).toUShort(nullptr, 16);
            };
            const int state = fields[3].toInt(nullptr, 16);
            if (portOf(fields[2]) == port && portOf(fields[1]) != port &&
                (state == Established || state == SynSent))
                open.insert(fields[1]);
        }
        return open;
    };
    std::optional<QSet<QByteArray>> first = read();
    const std::optional<QSet<QByteArray>> second = read();
    if (!first || !second) return -1;
    return int(first->intersect(*second).size());
}

// Runs announce(i) for the strangers first .. first + count - 1 (named "stranger-i"), a burst at
// a time, and again for those `to` has not reported, until it has reported them all: a busy
// machine drops datagrams of a burst. False when some are never reported.
bool announcedUntilHeard(const TestCopy& to, int first, int count,
                         const std::function<void(int)>& announce) {
    QSet<QString> heard;
    const QMetaObject::Connection hearing = QObject::connect(
        &to.manager, &LanManager::endManagersDiscovery, &to.manager,
        [&](const QList<LanRemoteManager>& managers) {
            for (const LanRemoteManager& manager : managers) heard.insert(manager.id);
        });
    const auto stopHearing = qScopeGuard([&] { QObject::disconnect(hearing); });
    constexpr int Burst = 64;
    for (int start = first; start < first + count; start += Burst) {
        const int end = std::min(start + Burst, first + count);
        const auto unheard = [&] {
            QList<int> left;
            for (int i = start; i < end; ++i) {
                if (!heard.contains(u"stranger-%1"_s.arg(i))) left.append(i);
            }
            return left;
        };
        bool allHeard = false;
        for (int round = 0; round < 30 && !allHeard; ++round) {
            for (const int i : unheard()) announce(i);
            allHeard = QTest::qWaitFor([&] { return unheard().isEmpty(); }, 1000);
        }
        if (!allHeard) return false;
    }
    return true;
}

}  // namespace

// Discovery, pairing and profile listing between managers living in this one process.
class LanDiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void twoManagersPairAndListEachOthersProfile();
    void threeManagersAllListEachOther();
    void pairingNeedsTheSameCodeOnBothSides_data();
    void pairingNeedsTheSameCodeOnBothSides();
    void profilesOfAnotherGroupAreNotListed();
    void pairingIsOneWay();
    void managerStartingLaterIsFoundWithoutNewSearch();
    void shutdownIsReportedToTheOthers();
    void silentManagerIsReportedGone();
    void managerEnabledAgainIsFoundAgain();
    void disabledManagerRefusesOperations();
    void malformedDatagramsAreIgnored();
    void forgedGoodbyeFromElsewhereChangesNothing();
    void fullTableStillPairsANewCopy();
    void announcementFromElsewhereChangesNothingWhileTheManagerSpeaks_data();
    void announcementFromElsewhereChangesNothingWhileTheManagerSpeaks();
    void movedManagerIsTakenAtItsNewAddressOnceSilentAtTheOld();
    void managerWhoseOldAddressSpeaksAgainDuringTheMoveStays();
    void anotherManagerWithTheCodeIsNotTakenForTheOneCalled();
    void backgroundPairingLostOnTheWayIsTriedAgain_data();
    void backgroundPairingLostOnTheWayIsTriedAgain();
    void failedBackgroundPairingIsTriedAgainOnlyWhenItMayWork_data();
    void failedBackgroundPairingIsTriedAgainOnlyWhenItMayWork();
    void refusalBeforeTheCodeIsProvenIsNotTakenAtItsWord();
    void strangersAnsweringWithWrongCodesGetTriesByTheRule();
    void floodOfSilentStrangersKeepsOutboundHandshakesBounded();

private:
    // Broadcasts a discovery datagram about managerId to the discovery port, from `from`.
    void forge(lan::datagram::Kind kind, const QString& managerId, const QHostAddress& from,
               const QString& text = u"Forged"_s, quint16 port = 9);
    // Runs announce now and then at every announce interval, while timer runs.
    void keepAnnouncing(QTimer& timer, const std::function<void()>& announce);
    // `from` connects to `to` and sends it a text, which `to` receives as its only resource.
    void verifySendsText(TestCopy& from, const TestCopy& to, const QByteArray& text);
    // Listens at every address; the test network has loopback only, so any address is
    // loopback here, as reachable as a host that moved there.
    LanConfig anywhereConfig() const;
    // Bob, enabled, whose own announcements go nowhere: he is heard only when he answers a
    // search or calls.
    std::unique_ptr<TestCopy> muteBob(const LanConfig& config) const;
    // Ann and Bob paired, Bob listening anywhere.
    void pairWithMovableBob(std::unique_ptr<TestCopy>& ann, std::unique_ptr<TestCopy>& bob);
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

void LanDiscoveryTest::pairingNeedsTheSameCodeOnBothSides_data() {
    QTest::addColumn<QString>("annCode");
    QTest::addColumn<QString>("bobCode");
    QTest::addColumn<bool>("paired");

    QTest::newRow("same code") << u"1234"_s << u"1234"_s << true;
    QTest::newRow("different codes") << u"1234"_s << u"9999"_s << false;
    QTest::newRow("only the searcher has a code") << u"1234"_s << QString() << false;
    QTest::newRow("only the other has a code") << QString() << u"1234"_s << false;
    QTest::newRow("neither has a code") << QString() << QString() << true;
    const QString passphrase = u"correct horse battery staple, Grüße aus Köln & 64 characters ok!"_s;
    QTest::newRow("same passphrase of 64 characters") << passphrase << passphrase << true;
    QTest::newRow("passphrases differing in case")
        << u"blue Lagoon"_s << u"blue lagoon"_s << false;
}

void LanDiscoveryTest::pairingNeedsTheSameCodeOnBothSides() {
    QFETCH(QString, annCode);
    QFETCH(QString, bobCode);
    QFETCH(bool, paired);

    const auto ann = copy(u"Peer 1:Ann"_s, annCode);
    const auto bob = copy(u"Peer 1:Bob"_s, bobCode);
    ann->manager.discoverManagers();

    // Ann pairs at the end of her search, Bob as soon as he hears her search.
    QTRY_VERIFY(!ann->pairResults.isEmpty() && !bob->pairResults.isEmpty());
    QCOMPARE(ann->pairResults.contains(true), paired);
    QCOMPARE(bob->pairResults.contains(true), paired);
    QCOMPARE(ann->lists(*bob), paired);
    QCOMPARE(bob->lists(*ann), paired);
    QCOMPARE(ann->manager.pairedManagers().size(), paired ? 1 : 0);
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

void LanDiscoveryTest::pairingIsOneWay() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    TestCopy other(m_config, u"Peer 1:Other"_s, u"1234"_s, u"OtherManager"_s);
    other.manager.setEnabled(true);
    QList<LanRemoteManager> heard;
    connect(&ann->manager, &LanManager::endManagersDiscovery, this,
            [&](const QList<LanRemoteManager>& managers) { heard += managers; });
    ann->manager.discoverManagers();
    QTRY_VERIFY(heard.size() >= 2);  // at once, and at the end of the search
    // Neither pairs by its own rule: the manager texts differ.
    QVERIFY(ann->pairResults.isEmpty() && other.pairResults.isEmpty());
    QCOMPARE(heard.front().id, other.manager.identifier());
    QCOMPARE(heard.front().text, u"OtherManager"_s);

    QVERIFY(ann->manager.pairManager(heard.front()));
    QVERIFY(ann->lists(other));
    QTest::qWait(100);
    QVERIFY(!other.lists(*ann));
    QVERIFY(other.manager.pairedManagers().isEmpty());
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
    QTRY_VERIFY(ann->lists(*cid) && bob->lists(*cid) && ann->lists(*bob) && bob->lists(*ann));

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
    const auto bob = muteBob(m_config);
    ann->manager.discoverManagers();  // Bob answers the search directly

    QTRY_VERIFY(ann->lists(*bob));
    QTRY_VERIFY_WITH_TIMEOUT(ann->shutdowns.contains(bob->manager.identifier()),
                             int(m_config.peerTimeout.count()) * 3);
    QVERIFY(!ann->lists(*bob));
}

void LanDiscoveryTest::managerEnabledAgainIsFoundAgain() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    const auto bob = copy(u"Peer 1:Bob"_s);
    ann->manager.discoverManagers();
    QTRY_VERIFY(ann->lists(*bob) && bob->lists(*ann));

    bob->manager.setEnabled(false);
    QTRY_VERIFY(ann->shutdowns.contains(bob->manager.identifier()));
    QVERIFY(!ann->lists(*bob));
    QVERIFY(bob->manager.remoteProfiles().isEmpty());

    // Nobody searches again: Ann pairs as soon as she hears Bob announce himself.
    bob->manager.setEnabled(true);
    QTRY_VERIFY(ann->lists(*bob) && bob->lists(*ann));
}

void LanDiscoveryTest::disabledManagerRefusesOperations() {
    TestCopy idle(m_config, u"Peer 1:Idle"_s, u"1234"_s);
    QVERIFY_THROWS_EXCEPTION(LanError, idle.manager.discoverManagers());
    QVERIFY_THROWS_EXCEPTION(LanError, idle.manager.pairManager({}));
    QVERIFY(!idle.profile.connectTo({}));
}

void LanDiscoveryTest::malformedDatagramsAreIgnored() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    QList<LanRemoteManager> heard;
    connect(&ann->manager, &LanManager::endManagersDiscovery, this,
            [&](const QList<LanRemoteManager>& managers) { heard += managers; });
    const auto datagram = [](const QCborMap& map) { return "LTD1" + map.toCborValue().toCbor(); };
    const QCborMap valid{{u"kind"_s, u"announce"_s},
                         {u"id"_s, u"forged"_s},
                         {u"text"_s, u"TestManager"_s},
                         {u"port"_s, 9}};
    QCborMap noPort = valid;
    noPort.remove(u"port"_s);
    QCborMap portZero = valid;
    portZero[u"port"_s] = 0;
    QCborMap longText = valid;
    longText[u"text"_s] = QString(300, u'x');
    QCborMap unknownKind = valid;
    unknownKind[u"kind"_s] = u"hello"_s;
    const QList<QByteArray> malformed{
        QByteArrayLiteral("not a datagram of ours"),
        QByteArrayLiteral("LTD1\xff\xff\xff"),
        datagram(noPort),
        datagram(portZero),
        datagram(longText),
        datagram(unknownKind),
        datagram(valid) + QByteArray(1100, ' '),  // longer than any datagram may be
    };
    QUdpSocket sender;
    for (const QByteArray& bytes : malformed) {
        sender.writeDatagram(bytes, QHostAddress(u"127.255.255.255"_s), m_config.discoveryPort);
    }

    const auto bob = copy(u"Peer 1:Bob"_s);
    QTRY_VERIFY(ann->lists(*bob));
    QCOMPARE(ann->manager.pairedManagers().size(), 1);
    for (const LanRemoteManager& manager : heard) QCOMPARE(manager.id, bob->manager.identifier());
}


void LanDiscoveryTest::forge(lan::datagram::Kind kind, const QString& managerId,
                             const QHostAddress& from, const QString& text, quint16 port) {
    QUdpSocket socket;
    QVERIFY(socket.bind(from, 0));
    socket.writeDatagram(lan::datagram::encode({kind, managerId, text, port}),
                         m_config.broadcastAddresses.front(), m_config.discoveryPort);
}

void LanDiscoveryTest::keepAnnouncing(QTimer& timer, const std::function<void()>& announce) {
    connect(&timer, &QTimer::timeout, this, announce);
    timer.start(int(m_config.announceInterval.count()));
    announce();
}

void LanDiscoveryTest::verifySendsText(TestCopy& from, const TestCopy& to, const QByteArray& text) {
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    const LanRemoteProfile profile = from.remoteProfileOf(to);
    QVERIFY(from.profile.connectTo(profile));
    QVERIFY(from.profile.sendStream(profile, u"Text Ann"_s, buffer));
    QCOMPARE(to.received.size(), 1);
}

void LanDiscoveryTest::forgedGoodbyeFromElsewhereChangesNothing() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    const auto bob = copy(u"Peer 1:Bob"_s);
    ann->manager.discoverManagers();
    QTRY_VERIFY(ann->lists(*bob));
    const QHostAddress elsewhere(u"127.0.0.2"_s);
    forge(lan::datagram::Kind::Bye, bob->manager.identifier(), elsewhere);
    // Nor does an announcement of Bob's id from elsewhere move him there.
    forge(lan::datagram::Kind::Announce, bob->manager.identifier(), elsewhere, bob->manager.text());
    QTest::qWait(200);
    QVERIFY(ann->shutdowns.isEmpty());
    QVERIFY(ann->lists(*bob));
    QCOMPARE(ann->manager.pairedManagers().front().address, QHostAddress(QHostAddress::LocalHost));
}

void LanDiscoveryTest::fullTableStillPairsANewCopy() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    const auto bob = copy(u"Peer 1:Bob"_s);
    ann->manager.discoverManagers();
    QTRY_VERIFY(ann->lists(*bob));
    // More strangers than the table holds, from many addresses.
    QVERIFY(announcedUntilHeard(*ann, 0, 1100, [&](int i) {
        forge(lan::datagram::Kind::Announce, u"stranger-%1"_s.arg(i),
              QHostAddress(u"127.0.1.%1"_s.arg(1 + i / 60)));
    }));
    const auto cid = copy(u"Peer 1:Cid"_s);
    QTRY_VERIFY(ann->lists(*cid));
    QVERIFY(ann->lists(*bob));
    QVERIFY(ann->shutdowns.isEmpty());
}

LanConfig LanDiscoveryTest::anywhereConfig() const {
    LanConfig anywhere = m_config;
    anywhere.listenAddress = QHostAddress::AnyIPv4;
    return anywhere;
}

std::unique_ptr<TestCopy> LanDiscoveryTest::muteBob(const LanConfig& config) const {
    LanConfig mute = config;
    mute.broadcastAddresses = {QHostAddress(u"192.0.2.1"_s)};
    auto bob = std::make_unique<TestCopy>(mute, u"Peer 1:Bob"_s, u"1234"_s);
    bob->manager.setEnabled(true);
    return bob;
}

void LanDiscoveryTest::pairWithMovableBob(std::unique_ptr<TestCopy>& ann,
                                          std::unique_ptr<TestCopy>& bob) {
    ann = copy(u"Peer 1:Ann"_s);
    bob = std::make_unique<TestCopy>(anywhereConfig(), u"Peer 1:Bob"_s, u"1234"_s);
    bob->manager.setEnabled(true);
    ann->manager.discoverManagers();
    QTRY_VERIFY(ann->lists(*bob));
}

enum class ThereIs { Nothing, AnotherManager, ImpostorWithoutTheCode, ImpostorWithTheCode };
Q_DECLARE_METATYPE(ThereIs)

void LanDiscoveryTest::announcementFromElsewhereChangesNothingWhileTheManagerSpeaks_data() {
    QTest::addColumn<ThereIs>("there");
    QTest::newRow("nothing listens there") << ThereIs::Nothing;
    QTest::newRow("another manager with another code answers there") << ThereIs::AnotherManager;
    QTest::newRow("an impostor with its id but not its code answers there")
        << ThereIs::ImpostorWithoutTheCode;
    // The code proves membership of the group, not which copy is which.
    QTest::newRow("an impostor with its id and the code answers there")
        << ThereIs::ImpostorWithTheCode;
}

// A stranger that announces a paired manager's id from its own address while the manager still
// announces itself does not take its place, and is not even called.
void LanDiscoveryTest::announcementFromElsewhereChangesNothingWhileTheManagerSpeaks() {
    QFETCH(ThereIs, there);
    quint16 port = 9;
    std::unique_ptr<TestCopy> eve;  // before Ann: her handler below uses both
    std::unique_ptr<TestCopy> ann, bob;
    pairWithMovableBob(ann, bob);
    const bool withCode = there == ThereIs::ImpostorWithTheCode;
    Impostor impostor(bob->manager.identifier(), Impostor::Behaviour::ExchangeOnAnotherCode,
                      withCode ? bob->code : u"9999"_s, {ann->remoteProfileOf(*bob)});
    if (there == ThereIs::ImpostorWithoutTheCode || withCode) {
        QVERIFY(impostor.listen());
        port = impostor.port();
    }
    if (there == ThereIs::AnotherManager) {
        // Another manager text: Ann hears Eve but does not pair with her.
        eve = std::make_unique<TestCopy>(anywhereConfig(), u"Peer 1:Eve"_s, u"9999"_s, u"Other"_s);
        connect(&ann->manager, &LanManager::endManagersDiscovery, this,
                [&](const QList<LanRemoteManager>& managers) {
                    for (const LanRemoteManager& heard : managers) {
                        if (heard.id == eve->manager.identifier()) port = heard.port;
                    }
                });
        eve->manager.setEnabled(true);
        QTRY_VERIFY(port != 9);
    }
    const QStringList asked = ann->passwordRequests;
    // It keeps announcing itself for longer than the peer timeout.
    QTimer announcing;
    keepAnnouncing(announcing, [&] {
        forge(lan::datagram::Kind::Announce, bob->manager.identifier(),
              QHostAddress(u"127.0.0.2"_s), bob->manager.text(), port);
    });
    QTest::qWait(int(m_config.peerTimeout.count()) * 3 / 2);
    QCOMPARE(ann->manager.pairedManagers().front().address, QHostAddress(QHostAddress::LocalHost));
    QVERIFY(ann->shutdowns.isEmpty());
    QVERIFY(ann->lists(*bob));
    QCOMPARE(ann->passwordRequests, asked);
    QCOMPARE(impostor.connections, 0);
    // What Ann sends next reaches Bob himself.
    verifySendsText(*ann, *bob, QByteArrayLiteral("for Bob"));
}

void LanDiscoveryTest::movedManagerIsTakenAtItsNewAddressOnceSilentAtTheOld() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    // Bob's own announcements go nowhere: once Ann's search is over he is heard only at the new
    // address, as a copy whose address changed.
    const auto bob = muteBob(anywhereConfig());
    // Started before Ann can hear Bob, so the time counted is never less than his silence.
    QElapsedTimer silent;
    silent.start();
    ann->manager.discoverManagers();
    QTRY_VERIFY(ann->lists(*bob));
    const quint16 port = ann->manager.pairedManagers().front().port;
    const QHostAddress moved(u"127.0.0.2"_s);
    QTimer announcing;
    keepAnnouncing(announcing, [&] {
        forge(lan::datagram::Kind::Announce, bob->manager.identifier(), moved, bob->manager.text(),
              port);
    });
    QTRY_COMPARE_WITH_TIMEOUT(ann->manager.pairedManagers().front().address, moved,
                              int(m_config.peerTimeout.count()) * 3);
    QVERIFY2(silent.elapsed() >= m_config.peerTimeout.count() * 3 / 4,
             qPrintable(u"moved after %1 ms"_s.arg(silent.elapsed())));
    QVERIFY(ann->shutdowns.isEmpty());
    QVERIFY(ann->lists(*bob));
}

// The handshake at the new address proves the code, but the old address spoke again while it
// was under way: the manager stays where it speaks.
void LanDiscoveryTest::managerWhoseOldAddressSpeaksAgainDuringTheMoveStays() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    const auto bob = muteBob(m_config);
    ann->manager.discoverManagers();
    QTRY_VERIFY(ann->lists(*bob));
    const LanRemoteManager atOld = ann->manager.pairedManagers().front();
    // It answers at the new address as Bob would, with his code.
    Impostor atNew(atOld.id, Impostor::Behaviour::ExchangeOnAnotherCode, bob->code,
                   {ann->remoteProfileOf(*bob)});
    QVERIFY(atNew.listen());
    QTimer announcing;
    keepAnnouncing(announcing, [&] {
        forge(lan::datagram::Kind::Announce, atOld.id, QHostAddress(u"127.0.0.2"_s), atOld.text,
              atNew.port());
    });
    atNew.onConnection = [&] {
        announcing.stop();
        forge(lan::datagram::Kind::Announce, atOld.id, atOld.address, atOld.text, atOld.port);
    };
    QTRY_VERIFY_WITH_TIMEOUT(atNew.sharesAnswered == 1, int(m_config.peerTimeout.count()) * 3);
    QTest::qWait(300);  // for the Welcome, and for a move it would make
    QCOMPARE(ann->manager.pairedManagers().front().address, atOld.address);
    verifySendsText(*ann, *bob, QByteArrayLiteral("for Bob"));
}

// The code proves membership of the group, not which copy answers: a manager pairs only with
// the one it called.
void LanDiscoveryTest::anotherManagerWithTheCodeIsNotTakenForTheOneCalled() {
    const auto ann = copy(u"Peer 1:Ann"_s);
    Impostor another(u"bob"_s, Impostor::Behaviour::AnswersAsAnother, ann->code);
    QVERIFY(another.listen());
    QVERIFY(!ann->manager.pairManager(
        {u"bob"_s, u"TestManager"_s, QHostAddress(u"127.0.0.2"_s), another.port()}));
    QVERIFY(ann->manager.pairedManagers().isEmpty());
    QCOMPARE(another.sharesAnswered, 0);
}

void LanDiscoveryTest::backgroundPairingLostOnTheWayIsTriedAgain_data() {
    QTest::addColumn<bool>("answererGivesUp");
    QTest::newRow("the caller's handshake deadline passes") << false;
    QTest::newRow("the answerer closes the connection mid-handshake") << true;
}

// A newcomer whose first pairing failed for a passing reason is listed without a new search: its
// later announcements alone would not pair it again.
void LanDiscoveryTest::backgroundPairingLostOnTheWayIsTriedAgain() {
    QFETCH(bool, answererGivesUp);
    using namespace std::chrono_literals;
    LanConfig annConfig = m_config;
    LanConfig bobConfig = m_config;
    (answererGivesUp ? bobConfig : annConfig).connectTimeout = 250ms;
    TestCopy ann(annConfig, u"Peer 1:Ann"_s, u"1234"_s);
    ann.pairsInBackground = true;
    // Ann's window is busy past that deadline when the first request for the code comes.
    bool stalled = false;
    connect(&ann.manager, &LanManager::requestManagerPassword, this, [&] {
        if (!std::exchange(stalled, true)) QThread::msleep(500);
    });
    ann.manager.setEnabled(true);
    TestCopy bob(bobConfig, u"Peer 1:Bob"_s, u"1234"_s);
    bob.pairsInBackground = true;
    bob.manager.setEnabled(true);

    QTRY_VERIFY(stalled);
    QTRY_VERIFY_WITH_TIMEOUT(ann.lists(bob), 3000);
    QVERIFY(ann.shutdowns.isEmpty());
}

using Behaviour = Impostor::Behaviour;
Q_DECLARE_METATYPE(Behaviour)

void LanDiscoveryTest::failedBackgroundPairingIsTriedAgainOnlyWhenItMayWork_data() {
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<bool>("goesAway");
    QTest::addColumn<int>("tries");
    QTest::addColumn<bool>("againAtAnnouncements");  // given up for now, not for good
    using lan::ManagerCore;
    QTest::newRow("closed at once") << Behaviour::ClosesAtOnce << false
                                    << 1 + ManagerCore::MaxRetriesLost << true;
    QTest::newRow("closed at once, then gone") << Behaviour::ClosesAtOnce << true << 1 << false;
    QTest::newRow("refused for now") << Behaviour::RefusesForNow << false
                                     << 1 + ManagerCore::MaxRetriesForNow << true;
    QTest::newRow("refused for good") << Behaviour::RefusesForGood << false << 1 << false;
    QTest::newRow("another manager answers") << Behaviour::AnswersAsAnother << false << 1 << false;
    QTest::newRow("the protocol is broken") << Behaviour::BreaksTheProtocol << false << 1 << false;
    QTest::newRow("the codes differ") << Behaviour::ExchangeOnAnotherCode << false << 1 << false;
}

// A stranger announcing itself cannot make a copy call it again and again: a failed pairing is
// tried again only when it may work, a bounded number of times, then once at each later
// announcement, and never once it is gone.
void LanDiscoveryTest::failedBackgroundPairingIsTriedAgainOnlyWhenItMayWork() {
    QFETCH(Behaviour, behaviour);
    QFETCH(bool, goesAway);
    QFETCH(int, tries);
    QFETCH(bool, againAtAnnouncements);
    using namespace std::chrono_literals;
    LanConfig config = m_config;
    // Long enough for the goodbye to arrive before the first try again.
    if (goesAway) config.pairingRetryWait = 400ms;
    TestCopy ann(config, u"Peer 1:Ann"_s, u"1234"_s);
    ann.pairsInBackground = true;
    ann.manager.setEnabled(true);
    Impostor stranger(u"stranger"_s, behaviour);
    QVERIFY(stranger.listen());
    const QHostAddress from(u"127.0.0.2"_s);
    int announcements = 0;
    const auto announce = [&] {
        ++announcements;
        forge(lan::datagram::Kind::Announce, u"stranger"_s, from, ann.manager.text(),
              stranger.port());
    };
    if (goesAway) {
        stranger.onConnection = [&] { forge(lan::datagram::Kind::Bye, u"stranger"_s, from); };
    }
    // Unless it goes, it keeps announcing itself, so it is never forgotten for silence.
    QTimer announcing;
    if (goesAway) {
        announce();
    } else {
        keepAnnouncing(announcing, announce);
    }

    if (againAtAnnouncements) {
        QTRY_VERIFY(stranger.connections >= tries);
        announcing.stop();
        const int bound = tries + announcements;
        QTest::qWait(int(config.pairingRetryWait.count()) * 2 + 100);
        QVERIFY2(stranger.connections <= bound, qPrintable(QString::number(stranger.connections)));
    } else {
        QTRY_COMPARE(stranger.connections, tries);
        // Longer than any wait before a try again would be.
        QTest::qWait(int(config.pairingRetryWait.count()) * 2 + 100);
        QCOMPARE(stranger.connections, tries);
    }
    QVERIFY(ann.manager.pairedManagers().isEmpty());
}

// Anyone at the address can send a refusal before the handshake has proven the code: it may not
// hold pairing back for long, nor speak to the user in the remote manager's name.
void LanDiscoveryTest::refusalBeforeTheCodeIsProvenIsNotTakenAtItsWord() {
    using namespace std::chrono_literals;
    Impostor stranger(u"stranger"_s, Behaviour::RefusesForNow);
    stranger.refusalRetry = 24 * 3600 * 1000;
    stranger.refusalReason = u"Your copy is out of date: install the new one from the link"_s;
    QVERIFY(stranger.listen());
    lan::LanEngine engine(m_config, std::make_shared<lan::SharedState>(u"me"_s));
    QCOMPARE(engine.start(m_spool.path()), QString());
    std::optional<lan::EngineReply> reply;
    connect(&engine, &lan::LanEngine::requestFinished, this,
            [&](quint64, const lan::EngineReply& finished) { reply = finished; });
    engine.pair(1,
                {u"stranger"_s, u"TestManager"_s, QHostAddress(u"127.0.0.2"_s), stranger.port()});
    QTRY_VERIFY(reply);
    QVERIFY(!reply->ok);
    QVERIFY(reply->retryAfter > 0ms);
    QVERIFY2(reply->retryAfter <= 5s, qPrintable(QString::number(reply->retryAfter.count())));
    QVERIFY2(!reply->error.contains(u"out of date"_s), qPrintable(reply->error));
    engine.stop();
}

// Every Answer a copy gets when it calls lets the answerer learn whether its code was right, by
// whether a Confirm follows: strangers that announce themselves to be called count their wrong
// codes against their address, and against the copy as a whole, as callers do.
void LanDiscoveryTest::strangersAnsweringWithWrongCodesGetTriesByTheRule() {
    using namespace std::chrono_literals;
    LanConfig config = m_config;
    config.freeCodeTries = 2;
    config.codeRetryWait = 60000ms;  // outlasts the test: nothing is tried again meanwhile
    TestCopy ann(config, u"Peer 1:Ann"_s, u"1234"_s);
    ann.pairsInBackground = true;
    ann.manager.setEnabled(true);
    std::vector<std::unique_ptr<Impostor>> strangers;
    const auto announceStrangers = [&](int count, const std::function<QHostAddress(int)>& at) {
        const int first = int(strangers.size());
        for (int i = 0; i < count; ++i) {
            strangers.push_back(std::make_unique<Impostor>(u"stranger-%1"_s.arg(first + i)));
            QVERIFY(strangers.back()->listen(at(i)));
        }
        QVERIFY(announcedUntilHeard(ann, first, count, [&](int i) {
            forge(lan::datagram::Kind::Announce, u"stranger-%1"_s.arg(i), at(i - first),
                  ann.manager.text(), strangers[i]->port());
        }));
    };
    const auto answered = [&] {
        int tries = 0;
        for (const auto& stranger : strangers) tries += stranger->sharesAnswered;
        return tries;
    };
    const auto anyOpen = [&] {
        return std::any_of(strangers.begin(), strangers.end(),
                           [](const auto& stranger) { return stranger->open > 0; });
    };
    // From one address: at most as many side by side as the answering side allows, then nothing
    // before its wait is over. Once Ann has closed every call, each Share she sent is answered.
    constexpr int MaxUnderWay = 16;
    announceStrangers(24, [](int) { return QHostAddress(u"127.0.0.2"_s); });
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(answered() >= config.freeCodeTries && !anyOpen(), 20000);
    const int tried = answered();
    // Side by side, and as many more as start while the first ones that failed are still free.
    QVERIFY2(tried <= MaxUnderWay + config.freeCodeTries - 1, qPrintable(QString::number(tried)));
    // From addresses of their own: the copy as a whole waits.
    announceStrangers(5, [](int i) { return QHostAddress(u"127.0.0.%1"_s.arg(3 + i)); });
    if (QTest::currentTestFailed()) return;
    QTest::qWait(500);
    QCOMPARE(answered(), tried);
    // A copy with the right code is not held back: calling in, it proves itself.
    TestCopy bob(m_config, u"Peer 1:Bob"_s, u"1234"_s);
    bob.pairsInBackground = true;
    bob.manager.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ann.lists(bob) && bob.lists(ann), 20000);
    QCOMPARE(answered(), tried);
}

// Forged announcements of more managers than the table holds, all pointing at a port that takes
// connections and never answers, never have more than the bound of handshakes open at once, and
// a real copy still pairs and gets what is sent.
void LanDiscoveryTest::floodOfSilentStrangersKeepsOutboundHandshakesBounded() {
    using namespace std::chrono_literals;
    constexpr int MaxUnderWay = lan::LanEngine::MaxStrangerHandshakes;
    QTcpServer silent;
    silent.setListenBacklogSize(4096);
    QVERIFY(silent.listen(QHostAddress::AnyIPv4, 0));  // at every address the strangers use
    QCOMPARE(callsOpenTo(silent.serverPort()), 0);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // Counted as each one comes: the most open at once.
    int mostOpen = 0;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            held.emplace_back(socket);
            mostOpen = std::max(mostOpen, callsOpenTo(silent.serverPort()));
        }
    });
    // Long enough that no handshake ends by its time limits, and no stranger is forgotten for
    // silence, while the test looks.
    LanConfig config = m_config;
    config.connectTimeout = 30000ms;
    config.idleTimeout = 30000ms;
    config.peerTimeout = 30000ms;
    TestCopy ann(config, u"Peer 1:Ann"_s, u"1234"_s);
    ann.pairsInBackground = true;
    ann.manager.setEnabled(true);
    const auto announce = [&](int i) {
        forge(lan::datagram::Kind::Announce, u"stranger-%1"_s.arg(i),
              QHostAddress(u"127.0.1.%1"_s.arg(1 + i / 64)), ann.manager.text(),
              silent.serverPort());
    };
    // As many as may be under way, then more than the table holds besides: those first ones
    // are pushed out, and their handshakes end.
    QVERIFY(announcedUntilHeard(ann, 0, MaxUnderWay, announce));
    QTRY_COMPARE_WITH_TIMEOUT(held.size(), size_t(MaxUnderWay), 20000);
    QVERIFY(announcedUntilHeard(ann, MaxUnderWay, 1100, announce));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::none_of(
            held.begin(), held.begin() + MaxUnderWay,
            [](const auto& socket) { return socket->state() == QAbstractSocket::ConnectedState; }),
        20000);
    // Others took their places, never more of them than the bound.
    QTRY_VERIFY_WITH_TIMEOUT(held.size() > size_t(MaxUnderWay), 20000);
    QCOMPARE(mostOpen, MaxUnderWay);
    QVERIFY(callsOpenTo(silent.serverPort()) <= MaxUnderWay);

    const auto cid = copy(u"Peer 1:Cid"_s);
    QTRY_VERIFY_WITH_TIMEOUT(ann.lists(*cid), 20000);
    verifySendsText(ann, *cid, QByteArrayLiteral("through the flood"));
    QCOMPARE(mostOpen, MaxUnderWay);
}

QTEST_GUILESS_MAIN(LanDiscoveryTest)
#include "tst_lan_discovery.moc"
