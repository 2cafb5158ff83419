/*
 * Tests, against one running copy named Bob on loopback, that a raw client speaking the LAN
 * protocol without the right code, or relaying, replaying or altering traffic, gains nothing. init
 * starts Bob with short time limits, two free code tries and a 600 ms retry wait, then learns his
 * port through a short-lived Ann that hears his announcement. Each test drives RawLanClient
 * through connect, Hello, Share and confirmation, or protects frames with protect(), and then
 * checks Bob's replies, what he received and that nothing is left spooled. Relay forwards bytes
 * between two sockets and keeps a copy of them. splitFrames cuts a protected stream into
 * length-prefixed frames so that single frames can be changed, swapped, repeated or dropped.
 */
#include <QCborMap>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

#include "platform/lan/internal/Pake.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/fakes/lan/RawLanClient.h"
#include "tests/lan/TestCopy.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using lan::wire::FrameType;

namespace {

// The code Bob is created with. Tests send other strings such as 9990 or 999 as wrong guesses.
const QString Code = u"1234"_s;

// The identity every raw client claims. No test pairs it with Bob beforehand, so Bob can only
// accept it through the code.
const LanRemoteProfile Stranger{u"raw-manager"_s, u"raw-profile"_s, u"Raw"_s,
                                u"a"_s,           u"application"_s, 1};

// Forwards every connection it takes to a target port and keeps what passed either way.
class Relay {
public:
    // Listening on port 0 lets the system choose a free loopback port, which port() reads back.
    // Each new incoming connection is relayed by relayNext.
    explicit Relay(quint16 target) : m_target(target) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { relayNext(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    // Every byte passed in either direction, appended in the order it arrived, so tests can search
    // it for plain text.
    QByteArray seen;

private:
    // Pairs the next pending incoming socket with a new outgoing socket to the target. out is a Qt
    // child of in, so destroying in also destroys out.
    void relayNext() {
        QTcpSocket* in = m_server.nextPendingConnection();
        auto* out = new QTcpSocket(in);
        out->connectToHost(QHostAddress::LocalHost, m_target);
        // Moves whatever the source has buffered to the other side, recording it in seen on the
        // way.
        const auto pass = [this](QTcpSocket* from, QTcpSocket* to) {
            const QByteArray bytes = from->readAll();
            seen.append(bytes);
            to->write(bytes);
        };
        // Each connection uses in as its context object, so the lambdas stop firing once in is
        // destroyed.
        QObject::connect(in, &QTcpSocket::readyRead, in, [=] { pass(in, out); });
        QObject::connect(out, &QTcpSocket::readyRead, in, [=] { pass(out, in); });
        // When out finishes connecting, this passes on whatever in is still holding.
        QObject::connect(out, &QTcpSocket::connected, in, [=] { pass(in, out); });
        // A close on either side closes the other, so dropping one end of the relay drops the far
        // end too.
        QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
        QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
    }

    quint16 m_target;
    QTcpServer m_server;
};

// Splits protected frames as they travel: length, then the rest.
QList<QByteArray> splitFrames(const QByteArray& bytes) {
    QList<QByteArray> frames;
    // The loop stops once fewer than 4 bytes remain. A last frame whose length runs past the end
    // is still appended, cut short by mid.
    for (qsizetype at = 0; at + 4 <= bytes.size();) {
        const qsizetype size = 4 + qFromBigEndian<quint32>(bytes.constData() + at);
        frames.append(bytes.mid(at, size));
        at += size;
    }
    return frames;
}

}  // namespace

// A peer that speaks the protocol but does not know the code, or sits between two copies, gets
// nothing: tries at the code are counted and made to wait, recorded exchanges are useless, and
// frames cannot be read, altered, replayed or reordered.
class LanSecurityTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void wrongCodesAreThrottled_data();
    void wrongCodesAreThrottled();
    void triesUnderWayCountFromTheHello();
    void shareAfterTheAddressMustWaitIsRefused();
    void afterTheWaitTriesComeOneAtATime();
    void triesUnderWayWhenDisabledEndAsTried_data();
    void triesUnderWayWhenDisabledEndAsTried();
    void recordedHandshakeCannotBeReplayed();
    void recordedHandshakeCannotTestCodes();
    void relayBetweenTwoCopiesGetsNothing();
    void alteredChallengeFailsTheHandshake_data();
    void alteredChallengeFailsTheHandshake();
    void alteredFramesEndTheConnection_data();
    void alteredFramesEndTheConnection();

private:
    QStringList spooledFiles() const;
    // Bob's port, as a stranger learns it: from his announcement.
    quint16 bobsPort();

    QTemporaryDir m_spool;
    LanConfig m_config;
    std::unique_ptr<TestCopy> m_bob;
    quint16 m_bobPort = 0;
};

// The short time limits let silent connections end quickly. Two free tries and a 600 ms wait are
// the numbers the throttling tests count against.
void LanSecurityTest::init() {
    LAN_SKIP_UNLESS_ISOLATED();
    QVERIFY(m_spool.isValid());
    m_config = lantest::loopbackConfig(lantest::freeUdpPort(), m_spool.path());
    m_config.connectTimeout = 1000ms;
    m_config.idleTimeout = 800ms;
    m_config.freeCodeTries = 2;
    m_config.codeRetryWait = 600ms;
    m_bob = std::make_unique<TestCopy>(m_config, u"Peer 1:Bob"_s, Code);
    m_bob->manager.setEnabled(true);
    // bobsPort returns 0 when Ann does not list Bob within 5 s, and the check below fails the test
    // in that case.
    m_bobPort = bobsPort();
    QVERIFY2(m_bobPort != 0, "Bob was not heard of");
}

// Ann exists only inside this call and is destroyed on return. Only the port of her first paired
// manager is kept, and that must be Bob.
quint16 LanSecurityTest::bobsPort() {
    TestCopy ann(m_config, u"Peer 1:Ann"_s, Code);
    ann.manager.setEnabled(true);
    ann.manager.discoverManagers();
    const bool listed = QTest::qWaitFor([&] { return ann.lists(*m_bob); }, 5000);
    return listed ? ann.manager.pairedManagers().front().port : 0;
}

void LanSecurityTest::cleanup() { m_bob.reset(); }

QStringList LanSecurityTest::spooledFiles() const { return lantest::filesUnder(m_spool.path()); }

void LanSecurityTest::wrongCodesAreThrottled_data() {
    QTest::addColumn<bool>("confirm");
    // Confirming a wrong code, or leaving with the answer to test the guess at leisure.
    QTest::newRow("wrong confirmation") << true;
    QTest::newRow("leaves after the answer") << false;
}

// Every guess uses a wrong code. With confirm, open fails at the confirmation. Without it, open
// returns true once the Answer arrives, and the client leaves with what it needs to test the
// guess.
void LanSecurityTest::wrongCodesAreThrottled() {
    QFETCH(bool, confirm);
    QSignalSpy refused(&m_bob->manager, &LanManager::pairingCodeRefused);
    const QString to = m_bob->profile.identifier();
    // With freeCodeTries at 2, the guesses are 9990 and 9991.
    for (int i = 0; i < m_config.freeCodeTries; ++i) {
        RawLanClient guess;
        QVERIFY(guess.connectTo(m_bobPort));
        const bool answered = guess.open(u"999%1"_s.arg(i), Stranger, to, confirm);
        QCOMPARE(answered, !confirm);  // a wrong code never opens
        // When confirm is false the clause is always true, and the call only gives Bob 10 ms to
        // act.
        QVERIFY(guess.waitClosedByPeer(confirm ? 1000 : 10) || !confirm);
    }
    // Now even the right code waits, whether tried at once or in parallel.
    QTRY_COMPARE(refused.size(), 1);
    // The signal's first argument is the address made to wait, as text.
    QCOMPARE(refused.front().front().toString(), u"127.0.0.1"_s);
    // Three tries with the right code, all inside the wait, and none of them opens.
    for (int i = 0; i < 3; ++i) {
        RawLanClient client;
        QVERIFY(client.connectTo(m_bobPort));
        QVERIFY(!client.open(Code, Stranger, to));
    }
    // The retry wait plus a 100 ms margin, which comes to 700 ms here.
    QTest::qWait(int(m_config.codeRetryWait.count()) + 100);
    RawLanClient late;
    QVERIFY(late.connectTo(m_bobPort));
    QVERIFY(late.open(Code, Stranger, to));
    // The signal is emitted once, however many tries were refused during the wait.
    QCOMPARE(refused.size(), 1);  // told once
}

// All 24 connections come from 127.0.0.2. With 16 allowed under way, 16 Hellos get a Challenge and
// 8 get a Refuse carrying a retry time.
void LanSecurityTest::triesUnderWayCountFromTheHello() {
    // Every Hello first, then every Share: the Hellos past the limit are the ones refused, so
    // the order of the messages gains no further answers.
    constexpr int Tries = 24;
    constexpr int MaxUnderWay = 16;
    std::vector<std::unique_ptr<RawLanClient>> clients;
    int refused = 0;
    for (int i = 0; i < Tries; ++i) {
        auto client = std::make_unique<RawLanClient>();
        QVERIFY(client->connectTo(m_bobPort, 1000, QHostAddress(u"127.0.0.2"_s)));
        const auto reply = client->hello(Stranger, m_bob->profile.identifier());
        QVERIFY(reply);
        if (reply->type == FrameType::Refuse) {
            ++refused;
            QVERIFY(lan::wire::Fields(reply->body).integer("retry"_L1, 1, 60000) > 0);
        }
        clients.push_back(std::move(client));
    }
    int answered = 0;
    for (const auto& client : clients) {
        const auto reply = client->share(u"999"_s);
        // Only replies of type Answer are counted. The clients refused at Hello must not reach
        // one, whatever order they send in.
        if (reply && reply->type == FrameType::Answer) ++answered;
    }
    QCOMPARE(answered, MaxUnderWay);
    QCOMPARE(refused, Tries - MaxUnderWay);
}

// The early client's Challenge is already in hand before the address runs out of free tries, yet
// its later Share is still refused.
void LanSecurityTest::shareAfterTheAddressMustWaitIsRefused() {
    const QString to = m_bob->profile.identifier();
    // Its Hello is taken while the address may still try; its Share comes after the address
    // used up its free tries on other connections.
    RawLanClient early;
    QVERIFY(early.connectTo(m_bobPort));
    const auto challenge = early.hello(Stranger, to);
    QVERIFY(challenge && challenge->type == FrameType::Challenge);
    for (int i = 0; i < m_config.freeCodeTries; ++i) {
        RawLanClient guess;
        QVERIFY(guess.connectTo(m_bobPort));
        QVERIFY(!guess.open(u"999%1"_s.arg(i), Stranger, to));
        QVERIFY(guess.waitClosedByPeer(1000));
    }
    // The wrong Share is refused with a retry time rather than answered, so it cannot be tested
    // against the code.
    const auto reply = early.share(u"9999"_s);
    QVERIFY(reply);
    QCOMPARE(reply->type, FrameType::Refuse);
    QVERIFY(lan::wire::Fields(reply->body).integer("retry"_L1, 1, 60000) > 0);
}

// Every Hello sent at once the moment the address's wait has run out, every Share after them:
// only one is answered, or each wait would let as many guesses through as there are places.
void LanSecurityTest::afterTheWaitTriesComeOneAtATime() {
    constexpr int Tries = 16;
    const QHostAddress from(u"127.0.0.2"_s);
    const QString to = m_bob->profile.identifier();
    for (int i = 0; i < m_config.freeCodeTries; ++i) {
        RawLanClient guess;
        QVERIFY(guess.connectTo(m_bobPort, 10000, from));
        QVERIFY(!guess.open(u"999%1"_s.arg(i), Stranger, to));
        QVERIFY(guess.waitClosedByPeer(10000));
    }
    // The first Hello taken once the wait is over.
    std::vector<std::unique_ptr<RawLanClient>> clients;
    // qWaitFor keeps trying with a new client. Refused clients are destroyed at the end of the
    // lambda, and the first Challenge marks the end of the wait, within 10 s.
    QVERIFY(QTest::qWaitFor(
        [&] {
            auto client = std::make_unique<RawLanClient>();
            if (!client->connectTo(m_bobPort, 10000, from)) return false;
            const auto reply = client->hello(Stranger, to);
            if (!reply || reply->type != FrameType::Challenge) return false;
            clients.push_back(std::move(client));
            return true;
        },
        10000));
    // The remaining 15 Hellos. Only that some reply arrives is checked, not its type.
    for (int i = 1; i < Tries; ++i) {
        auto client = std::make_unique<RawLanClient>();
        QVERIFY(client->connectTo(m_bobPort, 10000, from));
        QVERIFY(client->hello(Stranger, to));
        clients.push_back(std::move(client));
    }
    int answered = 0;
    for (const auto& client : clients) {
        const auto reply = client->share(u"999"_s);
        if (reply && reply->type == FrameType::Answer) ++answered;
    }
    QCOMPARE(answered, 1);
}

void LanSecurityTest::triesUnderWayWhenDisabledEndAsTried_data() {
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("tries");
    QTest::addColumn<FrameType>("nextHelloGets");
    // Places held from the Hello are given back: the address is not left busy for good.
    QTest::newRow("every place taken, no Answer yet") << false << 16 << FrameType::Challenge;
    // A caller that had its Answer could test its guess: it counts as a wrong code.
    QTest::newRow("the free tries answered") << true << 2 << FrameType::Refuse;
}

// Bob is disabled and enabled again while the tries are under way, and his port is read again from
// a new announcement. The next Hello from the same address then shows how those tries were
// counted.
void LanSecurityTest::triesUnderWayWhenDisabledEndAsTried() {
    QFETCH(bool, answered);
    QFETCH(int, tries);
    QFETCH(FrameType, nextHelloGets);
    // The Refuse row relies on its two answered tries being exactly the free tries.
    QCOMPARE(m_config.freeCodeTries, 2);
    const QHostAddress from(u"127.0.0.2"_s);
    const QString to = m_bob->profile.identifier();
    std::vector<std::unique_ptr<RawLanClient>> clients;
    for (int i = 0; i < tries; ++i) {
        auto client = std::make_unique<RawLanClient>();
        QVERIFY(client->connectTo(m_bobPort, 1000, from));
        const auto challenge = client->hello(Stranger, to);
        QVERIFY(challenge && challenge->type == FrameType::Challenge);
        if (answered) {
            const auto answer = client->share(u"999"_s);
            QVERIFY(answer && answer->type == FrameType::Answer);
        }
        clients.push_back(std::move(client));
    }
    // Without Answers, the 16 places are given back and a Challenge follows. With two Answers,
    // both count as wrong codes and a Refuse follows.
    m_bob->manager.setEnabled(false);
    m_bob->manager.setEnabled(true);
    m_bobPort = bobsPort();
    QVERIFY(m_bobPort != 0);
    RawLanClient next;
    QVERIFY(next.connectTo(m_bobPort, 1000, from));
    const auto reply = next.hello(Stranger, to);
    QVERIFY(reply);
    QCOMPARE(reply->type, nextHelloGets);
}

// The original connection opens with the right code and delivers one resource, so Bob has
// something that could be repeated.
void LanSecurityTest::recordedHandshakeCannotBeReplayed() {
    RawLanClient original;
    QVERIFY(original.connectTo(m_bobPort));
    QVERIFY(original.open(Code, Stranger, m_bob->profile.identifier()));
    original.sendFrame(FrameType::Begin, QCborMap{{u"sequence"_s, 1}, {u"description"_s, u"Text x"_s}});
    original.sendFrame(FrameType::Chunk, QByteArrayLiteral("hello"));
    original.sendFrame(FrameType::End, QCborMap{{u"sequence"_s, 1}, {u"size"_s, 5}});
    QTRY_COMPARE(m_bob->received.size(), 1);

    RawLanClient replay;
    QVERIFY(replay.connectTo(m_bobPort));
    // Every byte the original sent, replayed verbatim on a new connection. Bob must close it
    // within 1.5 s without accepting another resource.
    replay.sendRaw(original.sent());
    QVERIFY(replay.waitClosedByPeer(1500));
    // Gives Bob time to deliver any stray resource before the count is checked.
    QTest::qWait(100);
    QCOMPARE(m_bob->received.size(), 1);
    QTRY_VERIFY(spooledFiles().isEmpty());
}

void LanSecurityTest::recordedHandshakeCannotTestCodes() {
    // An eavesdropper has the channel, both shares and both confirmations; it tries codes,
    // the right one among them, with exchanges of its own.
    const QString code = u"4821"_s;
    // Built offline from two address strings and the Hello and Challenge bytes, with no Bob
    // involved.
    const QByteArray channel = lan::pake::channel(u"10.0.0.1 5000"_s, u"10.0.0.2 6000"_s,
                                                  QByteArrayLiteral("hello"),
                                                  QByteArrayLiteral("challenge"));
    const lan::pake::Exchange caller(code, channel, lan::pake::Side::Caller);
    const lan::pake::Exchange answerer(code, channel, lan::pake::Side::Answerer);
    const auto callerKeys = caller.finish(answerer.share());
    const auto answererKeys = answerer.finish(caller.share());
    QVERIFY(callerKeys && answererKeys);
    QVERIFY(callerKeys->callerToAnswerer == answererKeys->callerToAnswerer);
    QCOMPARE(callerKeys->answererConfirm, answererKeys->answererConfirm);
    // The share does not carry the code as UTF-8 bytes.
    QVERIFY(!caller.share().contains(code.toUtf8()));

    // The range 4000 to 4999 includes 4821, the real code. Each guess uses a new caller exchange
    // that finishes against the recorded shares.
    for (int guess = 4000; guess < 5000; ++guess) {
        const lan::pake::Exchange mine(QString::number(guess), channel, lan::pake::Side::Caller);
        // Each guess is tried against both recorded shares. Neither reproduces a recorded
        // confirmation, even for 4821.
        for (const QByteArray& share : {answerer.share(), caller.share()}) {
            const auto keys = mine.finish(share);
            QVERIFY(keys);
            QVERIFY(keys->answererConfirm != answererKeys->answererConfirm);
            QVERIFY(keys->callerConfirm != answererKeys->callerConfirm);
        }
    }
}

// Ann is pointed at the relay as though it were Bob. The bytes reach Bob, but pairing fails and
// nothing readable passes.
void LanSecurityTest::relayBetweenTwoCopiesGetsNothing() {
    TestCopy ann(m_config, u"Peer 1:Ann"_s, Code);
    ann.manager.setEnabled(true);
    Relay relay(m_bobPort);
    // A forged announcement: Bob's id at the relay's port.
    const LanRemoteManager viaRelay{m_bob->manager.identifier(), m_bob->manager.text(),
                                    QHostAddress::LocalHost, relay.port()};
    // The entry is forged and reaches Bob only through the relay, so Ann's pairing must fail.
    QVERIFY(!ann.manager.pairManager(viaRelay));
    // Traffic did flow, yet neither Bob's name nor the code appears in it as plain bytes.
    QVERIFY(!relay.seen.isEmpty());
    QVERIFY(!relay.seen.contains("Peer 1:Bob"));
    QVERIFY(!relay.seen.contains(Code.toUtf8()));
    QVERIFY(!ann.lists(*m_bob));
}

void LanSecurityTest::alteredChallengeFailsTheHandshake_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("as sent") << QString();
    QTest::newRow("one bit of the nonce flipped") << u"nonce"_s;
    QTest::newRow("the code said not to be needed") << u"auth"_s;
}

// The Challenge is bound into the exchange as it travelled: a caller that got it changed proves
// nothing, whatever code both hold.
void LanSecurityTest::alteredChallengeFailsTheHandshake() {
    QFETCH(QString, change);
    RawLanClient client;
    // The hook edits the Challenge body before the client uses it. For auth, the byte after the
    // key text is its value, and CBOR true (0xf5) becomes false (0xf4).
    client.alterChallenge = [&](QByteArray& body) {
        if (change == "nonce"_L1) {
            const qsizetype nonce =
                body.indexOf("nonce") + 5 + 2;  // past the key and the byte header
            body[nonce] = char(body[nonce] ^ 0x01);
        } else if (change == "auth"_L1) {
            const qsizetype auth = body.indexOf("auth") + 4;
            QCOMPARE(quint8(body[auth]), quint8(0xf5));  // CBOR true
            body[auth] = char(0xf4);
        }
    };
    QVERIFY(client.connectTo(m_bobPort));
    const bool opened = client.open(Code, Stranger, m_bob->profile.identifier());
    // Only the unaltered row opens, even though both sides hold the same code.
    QCOMPARE(opened, change.isEmpty());
    if (!opened) QVERIFY(client.waitClosedByPeer(1000));  // the Confirm it sent anyway is refused
}

void LanSecurityTest::alteredFramesEndTheConnection_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("as sent") << QString();
    QTest::newRow("one bit of the payload flipped") << u"flip body"_s;
    QTest::newRow("one bit of the tag flipped") << u"flip tag"_s;
    QTest::newRow("length changed") << u"flip length"_s;
    QTest::newRow("two chunks swapped") << u"swap"_s;
    QTest::newRow("a chunk repeated") << u"repeat"_s;
    QTest::newRow("a chunk dropped") << u"drop"_s;
}

void LanSecurityTest::alteredFramesEndTheConnection() {
    QFETCH(QString, change);
    RawLanClient client;
    QVERIFY(client.connectTo(m_bobPort));
    QVERIFY(client.open(Code, Stranger, m_bob->profile.identifier()));
    const auto plain = [](FrameType type, const QCborMap& body) {
        return lan::wire::encodeFrame(type, body);
    };
    // Four plain frames go in: Begin, a chunk of 100 a's, a chunk of 100 b's and End. Protection
    // turns them into four sealed frames, and index 1 is the first chunk.
    QList<QByteArray> frames = splitFrames(client.protect(
        plain(FrameType::Begin, {{u"sequence"_s, 1}, {u"description"_s, u"File x"_s}}) +
        lan::wire::encodeFrame(FrameType::Chunk, QByteArray(100, 'a')) +
        lan::wire::encodeFrame(FrameType::Chunk, QByteArray(100, 'b')) +
        plain(FrameType::End, {{u"sequence"_s, 1}, {u"size"_s, 200}})));
    QCOMPARE(frames.size(), 4);
    // Byte 10 is past the 4-byte length, so the flip lands inside the sealed payload.
    if (change == "flip body"_L1) frames[1][10] = char(frames[1][10] ^ 0x01);
    // Flips the top bit of the last byte of the second chunk's frame.
    if (change == "flip tag"_L1) frames[2].back() = char(frames[2].back() ^ 0x80);
    // Byte 3 is the lowest byte of the big-endian length, so the length moves by one.
    if (change == "flip length"_L1) frames[1][3] = char(frames[1][3] ^ 0x01);
    if (change == "swap"_L1) frames.swapItemsAt(1, 2);
    // Inserts the first chunk again right after itself. The drop row instead leaves only 100 bytes
    // for an End that announces 200.
    if (change == "repeat"_L1) frames.insert(2, frames[1]);
    if (change == "drop"_L1) frames.removeAt(2);
    // The plain run of a's never appears on the wire, whatever the change.
    QVERIFY(!frames.join().contains(QByteArray(100, 'a')));
    client.sendRaw(frames.join());

    if (change.isEmpty()) {
        QTRY_COMPARE(m_bob->received.size(), 1);
        QCOMPARE(m_bob->received.front().data, QByteArray(100, 'a') + QByteArray(100, 'b'));
        return;
    }
    // Twice the idle timeout, 1600 ms here, is allowed so that a change leaving Bob waiting for
    // bytes that never come, such as a length running past what was sent, still ends in time.
    QVERIFY(client.waitClosedByPeer(int(m_config.idleTimeout.count()) * 2));
    QCOMPARE(m_bob->received.size(), 0);
    QTRY_VERIFY(spooledFiles().isEmpty());
}

QTEST_GUILESS_MAIN(LanSecurityTest)
#include "tst_lan_security.moc"
