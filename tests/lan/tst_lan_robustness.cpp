#include <QBuffer>
#include <QCborMap>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/fakes/lan/RawLanClient.h"
#include "tests/lan/TestCopy.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using lan::wire::FrameType;

namespace {

QByteArray lengthPrefix(quint32 length) {
    QByteArray prefix(4, Qt::Uninitialized);
    qToBigEndian(length, prefix.data());
    return prefix;
}

QByteArray frame(FrameType type, const QCborMap& body) {
    return lan::wire::encodeFrame(type, body);
}

// How many segments of the connection the system sent again, its opening one included; the
// largest count when it cannot tell.
quint32 timesResent(const QTcpSocket& socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return quint32(-1);
    return info.tcpi_total_retrans;
}

QByteArray begin(qint64 sequence) {
    return frame(FrameType::Begin, {{u"sequence"_s, sequence}, {u"description"_s, u"File x"_s}});
}

}  // namespace

// A connection that breaks the protocol is closed, and only that connection: the managers keep
// working with each other.
class LanRobustnessTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void brokenConnectionIsClosedAndNothingElse_data();
    void brokenConnectionIsClosedAndNothingElse();
    void heartbeatsAloneDoNotKeepAResourceOpen();
    void wrongCodeIsRefused();
    void floodOfUnprovenConnectionsLeavesAPeerAbleToSend();
    void burstOfConnectionsIsTakenAtOnce();
    void triesAtTheCodeAreNotMadeToGiveWay();
    void busiestAddressGivesWayWhenEveryHandshakeSlotIsTaken();
    void provenConnectionsBeyondTheLimitAreClosed();

private:
    // Ann and Bob on `config`, paired, Ann connected to Bob's profile.
    void startAnnAndBob(const LanConfig& config);
    // Time limits the tests wait for, one at a time.
    LanConfig hastyConfig() const;
    bool openRawClient(RawLanClient& client, const QString& code = u"1234"_s);
    void verifyAnnStillSendsToBob();
    QStringList spooledFiles() const;

    QTemporaryDir m_spool;
    LanConfig m_config;
    std::unique_ptr<TestCopy> m_ann;
    std::unique_ptr<TestCopy> m_bob;
    quint16 m_bobPort = 0;
};

void LanRobustnessTest::init() {
    LAN_SKIP_UNLESS_ISOLATED();
    QVERIFY(m_spool.isValid());
    // Time limits far beyond what a test waits for, so that only what the test does closes a
    // connection, however busy the machine.
    LanConfig patient = lantest::loopbackConfig(lantest::freeUdpPort(), m_spool.path());
    patient.connectTimeout = 30s;
    patient.idleTimeout = 30s;
    patient.peerTimeout = 30s;
    startAnnAndBob(patient);
}

LanConfig LanRobustnessTest::hastyConfig() const {
    LanConfig hasty = lantest::loopbackConfig(lantest::freeUdpPort(), m_spool.path());
    hasty.connectTimeout = 1000ms;
    hasty.idleTimeout = 800ms;
    return hasty;
}

void LanRobustnessTest::startAnnAndBob(const LanConfig& config) {
    cleanup();
    m_config = config;
    m_ann = std::make_unique<TestCopy>(m_config, u"Peer 1:Ann"_s, u"1234"_s);
    m_bob = std::make_unique<TestCopy>(m_config, u"Peer 1:Bob"_s, u"1234"_s);
    m_ann->manager.setEnabled(true);
    m_bob->manager.setEnabled(true);
    m_ann->manager.discoverManagers();
    QTRY_VERIFY(m_ann->lists(*m_bob));
    QVERIFY(m_ann->profile.connectTo(m_ann->remoteProfileOf(*m_bob)));
    m_bobPort = m_ann->manager.pairedManagers().front().port;
}

void LanRobustnessTest::cleanup() {
    m_ann.reset();
    m_bob.reset();
}

bool LanRobustnessTest::openRawClient(RawLanClient& client, const QString& code) {
    const LanRemoteProfile from{u"raw-manager"_s, u"raw-profile"_s, u"Raw"_s,
                                u"a"_s,           u"application"_s, 1};
    return client.connectTo(m_bobPort) && client.open(code, from, m_bob->profile.identifier());
}

void LanRobustnessTest::verifyAnnStillSendsToBob() {
    QBuffer buffer;
    buffer.setData(QByteArrayLiteral("still here"));
    buffer.open(QIODevice::ReadOnly);
    QVERIFY(m_ann->profile.sendStream(m_ann->remoteProfileOf(*m_bob), u"Text Ann"_s, buffer));
    QTRY_COMPARE(m_bob->received.size(), 1);
    QCOMPARE(m_bob->received.front().data, QByteArrayLiteral("still here"));
    QTRY_VERIFY(m_bob->lists(*m_ann));  // Bob pairs when he hears Ann announce
}

QStringList LanRobustnessTest::spooledFiles() const { return lantest::filesUnder(m_spool.path()); }

void LanRobustnessTest::brokenConnectionIsClosedAndNothingElse_data() {
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("byTimeout");

    QTest::newRow("text instead of frames")
        << false << QByteArrayLiteral("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << false;
    QTest::newRow("zero-length frame") << false << lengthPrefix(0) << false;
    QTest::newRow("frame longer than the limit")
        << false << lengthPrefix(64 * 1024 + 2) + QByteArray(100, 'x') << false;
    QTest::newRow("unknown frame type")
        << false << lengthPrefix(1) + QByteArray(1, '\x7f') << false;
    QTest::newRow("hello that is not CBOR")
        << false << lan::wire::encodeFrame(FrameType::Hello, QByteArrayLiteral("\xff\xfe"))
        << false;
    QTest::newRow("data before the handshake")
        << false << lan::wire::encodeFrame(FrameType::Chunk, QByteArrayLiteral("abc")) << false;
    QTest::newRow("frame stops half-way")
        << false << lengthPrefix(100) + QByteArray(10, 'x') << true;
    QTest::newRow("frame longer than the limit once open")
        << true << lengthPrefix(1u << 31) << false;
    // A length no plain frame has: protect() sends it as it is.
    QTest::newRow("protected frame one byte longer than the limit")
        << true << lengthPrefix(lan::wire::MaxSealedFrame + 1) + QByteArray(100, 'x') << false;
    QTest::newRow("empty chunk") << true << begin(1) + lengthPrefix(1) + '\x11' << false;
    QTest::newRow("end without a beginning")
        << true << frame(FrameType::End, {{u"sequence"_s, 1}, {u"size"_s, 0}}) << false;
    QTest::newRow("more data than the end announces")
        << true
        << begin(1) + lan::wire::encodeFrame(FrameType::Chunk, QByteArray(10, 'x')) +
               frame(FrameType::End, {{u"sequence"_s, 1}, {u"size"_s, 5}})
        << false;
    QTest::newRow("resource stops half-way")
        << true << begin(1) + lan::wire::encodeFrame(FrameType::Chunk, QByteArray(1000, 'x'))
        << true;
    QTest::newRow("chunk stops half-way")
        << true << begin(1) + lengthPrefix(1001) + '\x11' + QByteArray(10, 'x') << true;
}

void LanRobustnessTest::brokenConnectionIsClosedAndNothingElse() {
    QFETCH(bool, authenticated);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, byTimeout);

    // Only a connection left silent waits for the time limits.
    if (byTimeout) startAnnAndBob(hastyConfig());
    RawLanClient client;
    if (authenticated) {
        QVERIFY(openRawClient(client));
    } else {
        QVERIFY(client.connectTo(m_bobPort));
    }
    client.sendRaw(authenticated ? client.protect(bytes) : bytes);

    // Broken frames close well before the patient limits; silence only by the hasty ones.
    QVERIFY(client.waitClosedByPeer(10000));
    QVERIFY(m_bob->received.isEmpty());
    QTRY_VERIFY(spooledFiles().isEmpty());
    verifyAnnStillSendsToBob();
}

void LanRobustnessTest::heartbeatsAloneDoNotKeepAResourceOpen() {
    startAnnAndBob(hastyConfig());
    RawLanClient client;
    QVERIFY(openRawClient(client));
    client.sendRaw(
        client.protect(begin(1) + lan::wire::encodeFrame(FrameType::Chunk, QByteArray(10, 'x'))));
    // Pings keep the connection talking but move no byte of the resource: it is closed all the same.
    QTimer pinging;
    connect(&pinging, &QTimer::timeout, this, [&client] { client.sendFrame(FrameType::Ping); });
    pinging.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(client.waitClosedByPeer(0), 60000);
    pinging.stop();
    QTRY_VERIFY(spooledFiles().isEmpty());
    verifyAnnStillSendsToBob();
}

void LanRobustnessTest::wrongCodeIsRefused() {
    RawLanClient client;
    QVERIFY(!openRawClient(client, u"9999"_s));
    QVERIFY(client.waitClosedByPeer(10000));
    verifyAnnStillSendsToBob();
}

void LanRobustnessTest::floodOfUnprovenConnectionsLeavesAPeerAbleToSend() {
    // Connections from another address that never finish their handshake.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 80; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress(u"127.0.0.2"_s), 0));
        socket->connectToHost(QHostAddress::LocalHost, m_bobPort);
        QVERIFY(socket->waitForConnected(1000));
        flood.push_back(std::move(socket));
    }
    QTest::qWait(100);
    const LanRemoteProfile bob = m_ann->remoteProfileOf(*m_bob);
    m_ann->profile.disconnectFrom(bob);
    QVERIFY(m_ann->manager.pairManager(m_ann->manager.pairedManagers().front()));
    QVERIFY(m_ann->profile.connectTo(bob));
    verifyAnnStillSendsToBob();
}

void LanRobustnessTest::burstOfConnectionsIsTakenAtOnce() {
    // Every manager that hears an announcement connects at the same moment. A connection the
    // system has no room for is dropped and tried again by the caller only a second later.
    constexpr int Burst = 200;
    std::vector<std::unique_ptr<QTcpSocket>> burst;
    int connected = 0;
    for (int i = 0; i < Burst; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        connect(socket.get(), &QTcpSocket::connected, this, [&] { ++connected; });
        socket->connectToHost(QHostAddress::LocalHost, m_bobPort);
        burst.push_back(std::move(socket));
    }
    QTRY_COMPARE_WITH_TIMEOUT(connected, Burst, 20000);
    // Each was taken the first time it asked.
    for (const auto& socket : burst) QCOMPARE(timesResent(*socket), 0u);
}

void LanRobustnessTest::triesAtTheCodeAreNotMadeToGiveWay() {
    // Every handshake slot of Bob's is held by a caller that has had its Answer (16 from each
    // of four addresses, as many as an address may have). Made to give way, such a caller would
    // have tested a guess at the code without it counting.
    const LanRemoteProfile from{u"raw-manager"_s, u"raw-profile"_s, u"Raw"_s,
                                u"a"_s,           u"application"_s, 1};
    std::vector<std::unique_ptr<RawLanClient>> answered;
    for (int i = 0; i < 64; ++i) {
        auto client = std::make_unique<RawLanClient>();
        QVERIFY(client->connectTo(m_bobPort, 1000, QHostAddress(u"127.0.0.%1"_s.arg(2 + i / 16))));
        QVERIFY(client->open(u"1234"_s, from, m_bob->profile.identifier(), false));
        answered.push_back(std::move(client));
    }
    // The next connection is the one told to come back.
    RawLanClient late;
    QVERIFY(late.connectTo(m_bobPort, 1000, QHostAddress(u"127.0.0.6"_s)));
    const std::optional<lan::wire::Frame> refusal = late.nextFrame(10000);
    QVERIFY(refusal);
    QCOMPARE(refusal->type, FrameType::Refuse);
    QVERIFY(lan::wire::Fields(refusal->body).integer("retry"_L1, 1, 60000) > 0);
    QVERIFY(!answered.front()->waitClosedByPeer(100));
}

void LanRobustnessTest::busiestAddressGivesWayWhenEveryHandshakeSlotIsTaken() {
    // Every slot held by connections that sent nothing: the oldest from one address, then more
    // from another.
    constexpr int Slots = 64;
    constexpr int FromOther = 24;
    std::vector<std::unique_ptr<RawLanClient>> busiest, other;
    for (int i = 0; i < Slots; ++i) {
        auto client = std::make_unique<RawLanClient>();
        const QHostAddress from(i < FromOther ? u"127.0.0.3"_s : u"127.0.0.2"_s);
        QVERIFY(client->connectTo(m_bobPort, 1000, from));
        (i < FromOther ? other : busiest).push_back(std::move(client));
    }
    QTest::qWait(100);  // all taken by Bob
    RawLanClient late;
    QVERIFY(late.connectTo(m_bobPort, 1000, QHostAddress(u"127.0.0.4"_s)));
    // The oldest of the busiest address is told to come back shortly; nobody else is touched.
    const std::optional<lan::wire::Frame> refusal = busiest.front()->nextFrame(10000);
    QVERIFY(refusal);
    QCOMPARE(refusal->type, FrameType::Refuse);
    QVERIFY(lan::wire::Fields(refusal->body).integer("retry"_L1, 1, 60000) > 0);
    QVERIFY(!busiest.back()->nextFrame(50));
    QVERIFY(!other.front()->nextFrame(50));
    QVERIFY(!late.waitClosedByPeer(50));
}

void LanRobustnessTest::provenConnectionsBeyondTheLimitAreClosed() {
    constexpr int MaxAuthenticated = 64;
    std::vector<std::unique_ptr<RawLanClient>> open;
    // Ann's connection to Bob is one of them.
    for (int i = 1; i < MaxAuthenticated; ++i) {
        auto client = std::make_unique<RawLanClient>();
        QVERIFY(openRawClient(*client));
        open.push_back(std::move(client));
        // Kept alive: Bob closes a connection silent for the idle timeout.
        for (const auto& each : open) each->sendFrame(FrameType::Ping);
    }
    RawLanClient beyond;
    QVERIFY(!openRawClient(beyond));
    QVERIFY(beyond.waitClosedByPeer(10000));
    QVERIFY(!open.front()->waitClosedByPeer(50));
    // One ends: its place is free again, once Bob has seen it end.
    open.pop_back();
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        RawLanClient next;
        return openRawClient(next);
    }(), 10000);
}

QTEST_GUILESS_MAIN(LanRobustnessTest)
#include "tst_lan_robustness.moc"
