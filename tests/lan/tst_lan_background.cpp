#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>
#include <memory>
#include <vector>

#include "platform/lan/internal/Datagram.h"
#include "platform/lan/internal/LanEngine.h"
#include "platform/lan/internal/Wire.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/lan/TestCopy.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A forged manager that takes a caller's Share and never answers it, so that the caller's try at
// the code stays under way until the caller's time runs out.
class ShareHolder : public QObject {
public:
    explicit ShareHolder(const QString& managerId) : m_managerId(managerId) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) serve(socket);
        });
    }
    bool listen(const QHostAddress& at) { return m_server.listen(at, 0); }
    quint16 port() const { return m_server.serverPort(); }
    // Shares taken on connections that are still open.
    int held() const {
        return int(std::count_if(m_holding.begin(), m_holding.end(), [](const QPointer<QTcpSocket>& socket) {
            return socket && socket->state() == QAbstractSocket::ConnectedState;
        }));
    }
    void close() {
        m_server.close();
        for (const QPointer<QTcpSocket>& socket : m_holding) {
            if (socket) socket->abort();
        }
    }

private:
    void serve(QTcpSocket* socket) {
        using lan::wire::FrameType;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto reader = std::make_shared<lan::wire::FrameReader>();
        connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
            try {
                while (const auto frame = reader->read(*socket)) {
                    if (frame->type == FrameType::Hello) {
                        socket->write(lan::wire::encodeFrame(FrameType::Challenge, lantest::challengeAs(m_managerId)));
                    } else if (frame->type == FrameType::Share) {
                        m_holding.append(socket);
                    }
                }
            } catch (const lan::wire::ProtocolError&) {
                socket->abort();
            }
        });
    }

    const QString m_managerId;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_holding;
};

// A copy that pairs with no one by itself: only the other side's own pairing reaches it.
class QuietCopy {
public:
    QuietCopy(const LanConfig& config, const QString& managerText, const QString& code, const QString& profileText)
        : manager(config), profile(manager) {
        manager.setText(managerText);
        manager.setPassword(code);
        profile.setText(profileText);
        profile.setGroup(u"a"_s);
        profile.setEnabled(true);
    }

    LanManager manager;
    LanAppProfile profile;
};

}  // namespace

// Background pairing with managers never proven, against strangers that try to stop it.
class LanBackgroundTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void strangersHoldingSharesDoNotKeepANewCopyOutForGood();
    void cancelledPairingsGiveTheirPlacesBack();
    void pairingHeldBackByAWaitStartsWhenTheWaitEnds();
    void shareWithdrawnByThisSideCountsAgainstNoOne();

private:
    // Broadcasts a discovery datagram about managerId to the discovery port, from `from`.
    void forge(lan::datagram::Kind kind, const QString& managerId, const QHostAddress& from,
               const QString& text, quint16 port = 9);
    // Ann, pairing in the background as the program does, with connect, idle and peer timeouts
    // of `timeouts`.
    std::unique_ptr<TestCopy> annWithTimeouts(std::chrono::milliseconds timeouts);
    LanConfig m_config;
    QTemporaryDir m_spool;
};

void LanBackgroundTest::init() {
    LAN_SKIP_UNLESS_ISOLATED();
    QVERIFY(m_spool.isValid());
    m_config = lantest::loopbackConfig(lantest::freeUdpPort(), m_spool.path());
}

void LanBackgroundTest::forge(lan::datagram::Kind kind, const QString& managerId, const QHostAddress& from,
                              const QString& text, quint16 port) {
    QUdpSocket socket;
    QVERIFY(socket.bind(from, 0));
    socket.writeDatagram(lan::datagram::encode({kind, managerId, text, port}), m_config.broadcastAddresses.front(),
                         m_config.discoveryPort);
}

std::unique_ptr<TestCopy> LanBackgroundTest::annWithTimeouts(std::chrono::milliseconds timeouts) {
    LanConfig config = m_config;
    config.connectTimeout = timeouts;
    config.idleTimeout = timeouts;
    config.peerTimeout = timeouts;
    auto made = std::make_unique<TestCopy>(config, u"Peer 1:Ann"_s, u"1234"_s);
    made->pairsInBackground = true;
    made->manager.setEnabled(true);
    return made;
}

// Forged managers that take Shares and never answer hold every place for tries under way while a
// new copy appears: its pairing is held back and given up. Once they stop, a later announcement of
// the new copy starts its pairing again, and it is listed.
void LanBackgroundTest::strangersHoldingSharesDoNotKeepANewCopyOutForGood() {
    constexpr int Places = 16;  // tries under way at once in all
    // The Shares are held longer than a pairing held back for them is tried again.
    const auto copy = annWithTimeouts(8000ms);
    const TestCopy& ann = *copy;

    const QHostAddress strangers(u"127.0.0.2"_s);
    std::vector<std::unique_ptr<ShareHolder>> holders;
    for (int i = 0; i < 2 * Places; ++i) {
        holders.push_back(std::make_unique<ShareHolder>(u"holder-%1"_s.arg(i)));
        QVERIFY(holders.back()->listen(strangers));
    }
    QTimer announcing;
    const auto announceHolders = [&] {
        for (int i = 0; i < int(holders.size()); ++i) {
            forge(lan::datagram::Kind::Announce, u"holder-%1"_s.arg(i), strangers, ann.manager.text(),
                  holders[i]->port());
        }
    };
    connect(&announcing, &QTimer::timeout, this, announceHolders);
    announcing.start(int(m_config.announceInterval.count()));
    announceHolders();
    const auto held = [&] {
        int shares = 0;
        for (const auto& holder : holders) shares += holder->held();
        return shares;
    };
    QTRY_COMPARE(held(), Places);

    // A new copy, which only Ann's own pairing lists there: it does not call Ann itself.
    QuietCopy newCopy(m_config, ann.manager.text(), u"1234"_s, u"Peer 1:New"_s);
    newCopy.manager.setEnabled(true);
    const auto listed = [&] {
        const QList<LanRemoteProfile> profiles = ann.manager.remoteProfiles();
        return std::any_of(profiles.begin(), profiles.end(), [&](const LanRemoteProfile& profile) {
            return profile.profileId == newCopy.profile.identifier();
        });
    };

    // The attack ends when Ann's time for the held Shares runs out.
    QTRY_VERIFY_WITH_TIMEOUT(held() == 0, 20000);
    announcing.stop();
    for (const auto& holder : holders) holder->close();
    // Listed within a few announcements of the new copy.
    QTRY_VERIFY_WITH_TIMEOUT(listed(), 10 * int(m_config.announceInterval.count()) + 5000);
}

// A background pairing cancelled while under way, because discovery let its manager go, gives
// its place among those under way back: after as many cancellations as there are places, a new
// manager's pairing still starts.
void LanBackgroundTest::cancelledPairingsGiveTheirPlacesBack() {
    constexpr int Places = lan::LanEngine::MaxStrangerHandshakes;
    QTcpServer silent;  // takes connections and never answers: every pairing stays under way
    QVERIFY(silent.listen(QHostAddress::AnyIPv4, 0));
    std::vector<std::unique_ptr<QTcpSocket>> connections;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) connections.emplace_back(socket);
    });
    // Nothing ends by its time while the test looks.
    const auto copy = annWithTimeouts(10000ms);
    const TestCopy& ann = *copy;
    const QHostAddress strangers(u"127.0.1.1"_s);
    for (int i = 0; i < Places; ++i) {
        forge(lan::datagram::Kind::Announce, u"stranger-%1"_s.arg(i), strangers, ann.manager.text(),
              silent.serverPort());
    }
    QTRY_COMPARE(connections.size(), size_t(Places));
    for (int i = 0; i < Places; ++i) forge(lan::datagram::Kind::Bye, u"stranger-%1"_s.arg(i), strangers, {});
    QTRY_VERIFY(std::none_of(connections.begin(), connections.end(), [](const auto& socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
    forge(lan::datagram::Kind::Announce, u"latecomer"_s, QHostAddress(u"127.0.1.2"_s), ann.manager.text(),
          silent.serverPort());
    QTRY_COMPARE(connections.size(), size_t(Places + 1));
}

// A wrong code makes the whole copy wait before it calls strangers again; a stranger heard during
// that wait is called once it is over, with nothing else happening meanwhile.
void LanBackgroundTest::pairingHeldBackByAWaitStartsWhenTheWaitEnds() {
    LanConfig config = m_config;
    config.freeCodeTries = 1;
    config.codeRetryWait = 3000ms;  // longer than discovery holds a manager it no longer hears
    TestCopy ann(config, u"Peer 1:Ann"_s, u"1234"_s);
    ann.pairsInBackground = true;

    // A copy with another code, which only Ann's own pairing reaches: it does not call Ann.
    QuietCopy wrongCode(config, ann.manager.text(), u"9999"_s, u"Peer 1:Wrong"_s);
    QSignalSpy refused(&wrongCode.manager, &LanManager::pairingCodeRefused);
    wrongCode.manager.setEnabled(true);
    ann.manager.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 20000);
    wrongCode.manager.setEnabled(false);  // no further tries that would make the wait longer

    // The stranger announces itself as a running copy does, so that discovery holds it through
    // the wait: the end of the wait alone starts its pairing.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::AnyIPv4, 0));
    QTimer announcing;
    const auto announce = [&] {
        forge(lan::datagram::Kind::Announce, u"stranger"_s, QHostAddress(u"127.0.1.3"_s), ann.manager.text(),
              silent.serverPort());
    };
    connect(&announcing, &QTimer::timeout, this, announce);
    announcing.start(m_config.announceInterval);
    announce();
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 20000);
}

// A Share that Ann herself takes back, by turning her manager off, tells nothing of the address
// that held it: once on again she calls it at once, not after a wait for wrong codes.
void LanBackgroundTest::shareWithdrawnByThisSideCountsAgainstNoOne() {
    LanConfig config = m_config;
    config.freeCodeTries = 1;
    config.codeRetryWait = 60000ms;  // outlasts the test
    config.connectTimeout = 10000ms;
    config.idleTimeout = 10000ms;
    config.peerTimeout = 10000ms;
    TestCopy ann(config, u"Peer 1:Ann"_s, u"1234"_s);
    ann.pairsInBackground = true;
    ShareHolder holder(u"holder"_s);
    const QHostAddress at(u"127.0.0.2"_s);
    QVERIFY(holder.listen(at));
    QTimer announcing;
    const auto announce = [&] {
        forge(lan::datagram::Kind::Announce, u"holder"_s, at, ann.manager.text(), holder.port());
    };
    connect(&announcing, &QTimer::timeout, this, announce);
    announcing.start(m_config.announceInterval);
    announce();

    ann.manager.setEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(holder.held(), 1, 20000);
    ann.manager.setEnabled(false);
    QTRY_COMPARE_WITH_TIMEOUT(holder.held(), 0, 20000);
    ann.manager.setEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(holder.held(), 1, 20000);
}

QTEST_GUILESS_MAIN(LanBackgroundTest)
#include "tst_lan_background.moc"
