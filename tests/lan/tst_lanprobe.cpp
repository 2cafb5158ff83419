#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/lan/TestCopy.h"

using namespace Qt::StringLiterals;

// The probe program, run as a process, against a manager in this process.
class LanProbeTest : public QObject {
    Q_OBJECT

private slots:
    void probeSeesTheProfilesItMayPairWith_data();
    void probeSeesTheProfilesItMayPairWith();
};

void LanProbeTest::probeSeesTheProfilesItMayPairWith_data() {
    QTest::addColumn<QString>("managerText");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("expected");

    const QStringList target{u"Peer 1:Target 42"_s};
    QTest::newRow("same manager text and code") << u"ProbeTest"_s << u"4321"_s << u"a"_s << target;
    QTest::newRow("wrong code") << u"ProbeTest"_s << u"1111"_s << u"a"_s << QStringList();
    QTest::newRow("other manager text") << u"Other"_s << u"4321"_s << u"a"_s << QStringList();
    QTest::newRow("other group") << u"ProbeTest"_s << u"4321"_s << u"b"_s << QStringList();
}

void LanProbeTest::probeSeesTheProfilesItMayPairWith() {
    LAN_SKIP_UNLESS_ISOLATED();
    QFETCH(QString, managerText);
    QFETCH(QString, code);
    QFETCH(QString, group);
    QFETCH(QStringList, expected);

    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    const LanConfig config = lantest::loopbackConfig(lantest::freeUdpPort(), spool.path());
    TestCopy target(config, u"Peer 1:Target 42"_s, u"4321"_s, u"ProbeTest"_s);
    target.manager.setEnabled(true);

    QProcess probe;
    probe.start(QStringLiteral(LANPROBE_PATH),
                {u"--manager-text"_s, managerText, u"--code"_s, code, u"--group"_s, group,
                 u"--seconds"_s, u"1"_s, u"--discovery-port"_s,
                 QString::number(config.discoveryPort), u"--broadcast"_s, u"127.255.255.255"_s});
    QSignalSpy finished(&probe, &QProcess::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
             expected);
    // The probe only looks: nothing was sent to the manager's profile.
    QVERIFY(target.received.isEmpty());
}

QTEST_GUILESS_MAIN(LanProbeTest)
#include "tst_lanprobe.moc"
