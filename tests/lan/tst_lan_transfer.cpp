#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

#include "platform/lan/LanError.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/lan/TestCopy.h"

using namespace Qt::StringLiterals;

// Connections between profiles and resources sent over them.
class LanTransferTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void textArrivesWithDescriptionAndSender();
    void multiMebibyteStreamArrivesIntactAsFile();
    void wholeStreamIsSentWhateverItsPosition();
    void sendingWithoutConnectionThrows();
    void disconnectedProfileCannotSend();
    void profileOfAnotherGroupRefusesConnection();
    void receiverThatCannotStoreReportsFailureAndStaysConnected();
    void overlongDescriptionIsRefusedBeforeSending();
    void refusalByTheProgramReachesTheSender_data();
    void refusalByTheProgramReachesTheSender();
    void receiverHoldingThePayloadLeavesItNotDelivered_data();
    void receiverHoldingThePayloadLeavesItNotDelivered();
    void payloadLargerThanTheFreeSpaceIsRefusedBeforeItIsWritten_data();
    void payloadLargerThanTheFreeSpaceIsRefusedBeforeItIsWritten();
    void userInputDuringASendIsDropped();

private:
    LanRemoteProfile bobAsSeenByAnn() const { return m_ann->remoteProfileOf(*m_bob); }
    LanSendResult send(const QByteArray& data, const QString& description = u"Text Ann"_s,
                       const LanRemoteProfile& to = {});

    QTemporaryDir m_spool;
    quint16 m_discoveryPort = 0;
    std::unique_ptr<TestCopy> m_ann;
    std::unique_ptr<TestCopy> m_bob;
};

void LanTransferTest::init() {
    LAN_SKIP_UNLESS_ISOLATED();
    QVERIFY(m_spool.isValid());
    m_discoveryPort = lantest::freeUdpPort();
    const LanConfig config = lantest::loopbackConfig(m_discoveryPort, m_spool.path());
    m_ann = std::make_unique<TestCopy>(config, u"Peer 1:Ann"_s, u"1234"_s);
    m_bob = std::make_unique<TestCopy>(config, u"Peer 1:Bob"_s, u"1234"_s);
    m_ann->manager.setEnabled(true);
    m_bob->manager.setEnabled(true);
    m_ann->manager.discoverManagers();
    QTRY_VERIFY(m_ann->lists(*m_bob));
    QVERIFY(m_ann->profile.connectTo(bobAsSeenByAnn()));
}

void LanTransferTest::cleanup() {
    m_ann.reset();
    m_bob.reset();
}

LanSendResult LanTransferTest::send(const QByteArray& data, const QString& description,
                                    const LanRemoteProfile& to) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return m_ann->profile.sendStream(to.profileId.isEmpty() ? bobAsSeenByAnn() : to, description,
                                     buffer);
}

void LanTransferTest::textArrivesWithDescriptionAndSender() {
    const QByteArray text = QByteArrayLiteral("\xEF\xBB\xBFhi\nthere");
    QVERIFY(send(text, u"Text Ann 57"_s));

    QTRY_COMPARE(m_bob->received.size(), 1);
    const TestCopy::Received& got = m_bob->received.front();
    QCOMPARE(got.description, u"Text Ann 57"_s);
    QCOMPARE(got.data, text);
    QCOMPARE(got.sender.managerId, m_ann->manager.identifier());
    QCOMPARE(got.sender.profileId, m_ann->profile.identifier());
    QCOMPARE(got.sender.text, u"Peer 1:Ann"_s);
    QVERIFY(got.fileWasOnDisk);
    QVERIFY(got.filePath.startsWith(m_spool.path()));
    // Handed to the program during the event only.
    QVERIFY(!QFileInfo::exists(got.filePath));
}

void LanTransferTest::multiMebibyteStreamArrivesIntactAsFile() {
    // More than twice the 8 MiB after which the receiver has the disk write what came so far.
    QByteArray data(17 * 1024 * 1024 + 123, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    QFile file(QDir(m_spool.path()).filePath(u"big.bin"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));

    QVERIFY(m_ann->profile.sendStream(bobAsSeenByAnn(), u"File big.bin - Ann"_s, file));
    QTRY_COMPARE(m_bob->received.size(), 1);
    const TestCopy::Received& got = m_bob->received.front();
    QCOMPARE(got.size, data.size());
    QCOMPARE(got.sha256, QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    QVERIFY(got.fileWasOnDisk);

    // The connection carries the next resource as well.
    QVERIFY(send(QByteArrayLiteral("after")));
    QTRY_COMPARE(m_bob->received.size(), 2);
    QCOMPARE(m_bob->received.back().data, QByteArrayLiteral("after"));
}

void LanTransferTest::wholeStreamIsSentWhateverItsPosition() {
    QBuffer buffer;
    buffer.setData(QByteArrayLiteral("0123456789"));
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(7);
    QVERIFY(m_ann->profile.sendStream(bobAsSeenByAnn(), u"Text Ann"_s, buffer));
    QTRY_COMPARE(m_bob->received.size(), 1);
    QCOMPARE(m_bob->received.front().data, QByteArrayLiteral("0123456789"));
}

void LanTransferTest::sendingWithoutConnectionThrows() {
    // Bob never connected to Ann.
    QBuffer buffer;
    buffer.open(QIODevice::ReadOnly);
    QVERIFY_THROWS_EXCEPTION(
        LanNotConnectedError,
        m_bob->profile.sendStream(m_bob->remoteProfileOf(*m_ann), u"Text Bob"_s, buffer));
}

void LanTransferTest::disconnectedProfileCannotSend() {
    m_ann->profile.disconnectFrom(bobAsSeenByAnn());
    m_ann->profile.disconnectFrom(bobAsSeenByAnn());  // nothing to close any more
    QVERIFY_THROWS_EXCEPTION(LanNotConnectedError, send(QByteArrayLiteral("x")));
    QVERIFY(m_ann->profile.connectTo(bobAsSeenByAnn()));
    QVERIFY(send(QByteArrayLiteral("x")));
    QTRY_COMPARE(m_bob->received.size(), 1);
}

void LanTransferTest::profileOfAnotherGroupRefusesConnection() {
    LanRemoteProfile other = bobAsSeenByAnn();
    m_bob->profile.setGroup(u"b"_s);
    other.group = u"a"_s;  // as Ann listed it before the change
    m_ann->profile.disconnectFrom(other);
    QVERIFY(!m_ann->profile.connectTo(other));

    LanRemoteProfile unknown = other;
    unknown.profileId = u"no-such-profile"_s;
    QVERIFY(!m_ann->profile.connectTo(unknown));
}

void LanTransferTest::receiverThatCannotStoreReportsFailureAndStaysConnected() {
    // Bob's spool folder disappears under him.
    const QStringList spools = QDir(m_spool.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY(!spools.isEmpty());
    for (const QString& name : spools) QVERIFY(QDir(m_spool.filePath(name)).removeRecursively());

    QVERIFY(!send(QByteArrayLiteral("lost")));
    QVERIFY(m_bob->received.isEmpty());

    for (const QString& name : spools) QVERIFY(QDir(m_spool.path()).mkdir(name));
    QVERIFY(send(QByteArrayLiteral("kept")));
    QTRY_COMPARE(m_bob->received.size(), 1);
    QCOMPARE(m_bob->received.front().data, QByteArrayLiteral("kept"));
}

void LanTransferTest::overlongDescriptionIsRefusedBeforeSending() {
    QVERIFY_THROWS_EXCEPTION(LanError, send(QByteArrayLiteral("x"), QString(4097, u'd')));
    QVERIFY(send(QByteArrayLiteral("x"), QString(4096, u'd')));
    QTRY_COMPARE(m_bob->received.size(), 1);
    QCOMPARE(m_bob->received.front().description.size(), 4096);
}

void LanTransferTest::refusalByTheProgramReachesTheSender_data() {
    QTest::addColumn<QString>("reason");
    QTest::newRow("blocked") << u"blocked"_s;
    QTest::newRow("unsafe name") << u"unsafe name"_s;
}

void LanTransferTest::refusalByTheProgramReachesTheSender() {
    QFETCH(QString, reason);
    m_bob->refuseWith = reason;
    const LanSendResult refused = send(QByteArrayLiteral("refused"));
    QCOMPARE(m_bob->received.size(), 1);  // the program had it, and said no
    QVERIFY(!refused.kept);
    QVERIFY(refused.refused);
    QCOMPARE(refused.reason, reason);

    // The connection goes on; what the program keeps is kept.
    m_bob->refuseWith.clear();
    const LanSendResult kept = send(QByteArrayLiteral("kept"));
    QVERIFY(kept.kept);
    QVERIFY(kept.reason.isEmpty());
    QCOMPARE(m_bob->received.size(), 2);
}

void LanTransferTest::receiverHoldingThePayloadLeavesItNotDelivered_data() {
    QTest::addColumn<int>("signal");  // what the receiver gets while it holds the payload; 0: none
    QTest::newRow("killed") << int(SIGKILL);
    QTest::newRow("frozen") << int(SIGSTOP);
    QTest::newRow("window held for ever") << 0;
}

void LanTransferTest::receiverHoldingThePayloadLeavesItNotDelivered() {
    QFETCH(int, signal);
    QTemporaryDir holderSpool;
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QStringLiteral(LAN_HOLDER_PATH),
                 {QString::number(m_discoveryPort), u"1234"_s, holderSpool.path()});
    const auto over = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArrayLiteral("ready"));
    // The holder announces itself when it starts; Ann pairs with it when she hears it.
    const auto holderAsSeenByAnn = [&] {
        for (const LanRemoteProfile& remote : m_ann->manager.remoteProfiles()) {
            if (remote.text == "Peer 1:Holder"_L1) return remote;
        }
        return LanRemoteProfile();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!holderAsSeenByAnn().profileId.isEmpty(), 10000);
    const LanRemoteProfile target = holderAsSeenByAnn();
    QVERIFY(m_ann->profile.connectTo(target));

    bool held = false;
    connect(&holder, &QProcess::readyReadStandardOutput, this, [&] {
        if (!holder.readLine().startsWith("holding")) return;
        held = true;
        if (signal != 0) ::kill(pid_t(holder.processId()), signal);
    });
    const LanSendResult result = send(QByteArray(300 * 1024, 'h'), u"File held.bin - Ann"_s, target);
    QVERIFY(held);
    QVERIFY(!result.kept);
    QVERIFY(!result.refused);
    QVERIFY(!result.reason.isEmpty());
}

void LanTransferTest::payloadLargerThanTheFreeSpaceIsRefusedBeforeItIsWritten_data() {
    QTest::addColumn<qint64>("spoolFree");  // over the payload's size and the margin
    QTest::addColumn<qint64>("storageFree");
    QTest::addColumn<bool>("kept");
    QTest::newRow("spool's disk one byte short") << qint64(-1) << qint64(0) << false;
    QTest::newRow("storage folder's disk one byte short") << qint64(0) << qint64(-1) << false;
    QTest::newRow("both just enough") << qint64(0) << qint64(0) << true;
    QTest::newRow("free space unknown") << qint64(-1'000'000'000) << qint64(0) << true;
}

void LanTransferTest::payloadLargerThanTheFreeSpaceIsRefusedBeforeItIsWritten() {
    QFETCH(qint64, spoolFree);
    QFETCH(qint64, storageFree);
    QFETCH(bool, kept);
    constexpr qint64 Size = 3 * 64 * 1024 + 5;
    constexpr qint64 Margin = 1024 * 1024;
    const QString storage = m_spool.filePath(u"kept"_s);
    QTemporaryDir deeSpool;
    LanConfig config = lantest::loopbackConfig(m_discoveryPort, deeSpool.path());
    config.freeSpaceMargin = Margin;
    config.freeSpace = [=](const QString& folder) {
        const qint64 over = folder == storage ? storageFree : spoolFree;
        return over == -1'000'000'000 ? qint64(-1) : Size + Margin + over;
    };
    TestCopy dee(config, u"Peer 1:Dee"_s, u"1234"_s);
    dee.manager.setStorageFolder(storage);
    QStringList refusals;
    connect(&dee.profile, &LanAppProfile::resourceRefused, this,
            [&](const LanRemoteProfile& sender, const QString& description, const QString& reason) {
                QCOMPARE(sender.text, u"Peer 1:Ann"_s);
                refusals << description + u": "_s + reason;
            });
    dee.manager.setEnabled(true);
    QTRY_VERIFY(m_ann->lists(dee));
    QVERIFY(m_ann->profile.connectTo(m_ann->remoteProfileOf(dee)));
    // Nothing of a refused payload is ever written to the receiver's spool.
    QStringList spooled;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] { spooled << lantest::filesUnder(deeSpool.path()); });
    watch.start(1);

    const LanSendResult result =
        send(QByteArray(Size, 's'), u"File big.bin - Ann"_s, m_ann->remoteProfileOf(dee));
    QCOMPARE(result.kept, kept);
    if (kept) {
        QCOMPARE(dee.received.size(), 1);
        QCOMPARE(dee.received.front().size, Size);
        QVERIFY(refusals.isEmpty());
    } else {
        QVERIFY(result.refused);
        QCOMPARE(result.reason, u"not enough free space"_s);
        QVERIFY(dee.received.isEmpty());
        QVERIFY2(spooled.isEmpty(), qPrintable(spooled.join(u", "_s)));
        QTRY_COMPARE(refusals, QStringList{u"File big.bin - Ann: not enough free space"_s});
        // The connection goes on.
        QVERIFY(!send(QByteArray(Size, 't'), u"File again.bin - Ann"_s, m_ann->remoteProfileOf(dee)));
    }
}

void LanTransferTest::userInputDuringASendIsDropped() {
    // A click that comes in while a send waits is neither handled meanwhile nor replayed after:
    // it would run its handler (another send) again.
    struct Button : QObject {
        int clicks = 0;
        bool event(QEvent* event) override {
            if (event->type() != QEvent::MouseButtonPress) return QObject::event(event);
            ++clicks;
            return true;
        }
    } button;
    QCoreApplication::postEvent(&button, new QEvent(QEvent::MouseButtonPress));
    QVERIFY(send(QByteArrayLiteral("x")));
    QCoreApplication::processEvents();
    QCOMPARE(button.clicks, 0);
    // Once the send is over, input is taken again.
    QCoreApplication::postEvent(&button, new QEvent(QEvent::MouseButtonPress));
    QCoreApplication::processEvents();
    QCOMPARE(button.clicks, 1);
}

QTEST_GUILESS_MAIN(LanTransferTest)
#include "tst_lan_transfer.moc"
