#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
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

private:
    LanRemoteProfile bobAsSeenByAnn() const { return m_ann->remoteProfileOf(*m_bob); }
    bool send(const QByteArray& data, const QString& description = u"Text Ann"_s);

    QTemporaryDir m_spool;
    std::unique_ptr<TestCopy> m_ann;
    std::unique_ptr<TestCopy> m_bob;
};

void LanTransferTest::init() {
    LAN_SKIP_UNLESS_ISOLATED();
    QVERIFY(m_spool.isValid());
    const LanConfig config = lantest::loopbackConfig(lantest::freeUdpPort(), m_spool.path());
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

bool LanTransferTest::send(const QByteArray& data, const QString& description) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return m_ann->profile.sendStream(bobAsSeenByAnn(), description, buffer);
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
    QByteArray data(5 * 1024 * 1024 + 123, Qt::Uninitialized);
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

QTEST_GUILESS_MAIN(LanTransferTest)
#include "tst_lan_transfer.moc"
