// The real program, started as a process, is seen by the probe built from the LAN
// layer alone.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "harness/AppFixture.h"

class TestProgramProbe : public QObject {
    Q_OBJECT
private slots:
    void probeSeesTheProgram();
};

void TestProgramProbe::probeSeesTheProgram() {
    LAN_SKIP_UNLESS_ISOLATED();
    const quint16 port = lantest::freeUdpPort();
    AppFixture root;  // only its folder: the program runs as a process of its own
    root.writeLoopbackLanSettings(port);
    writeTableFile(root.path("Options.cds"), TableDefs::options(), {{{"LocalUser", "Probe Me"}}});

    QProcess program;
    program.setWorkingDirectory(root.root());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(VESTREL_PATH);
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

    QStringList seen;
    for (int attempt = 0; attempt < 5 && seen.isEmpty(); ++attempt) {
        QProcess probe;
        probe.start(LANPROBE_PATH, {"--manager-text", "MediaReceiverManager1", "--code", "4821", "--group", "a",
                                    "--seconds", "1", "--discovery-port", QString::number(port), "--broadcast",
                                    "127.255.255.255"});
        QVERIFY(probe.waitForFinished(10000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith("Vestrel 1:Probe Me ")) seen << line;
        }
    }
    program.terminate();
    if (!program.waitForFinished(5000)) program.kill();
    QCOMPARE(seen.size(), 1);
    bool ok = false;
    const int number = seen.first().mid(QStringLiteral("Vestrel 1:Probe Me ").size()).toInt(&ok);
    QVERIFY(ok && number >= 0 && number < 150);
}

QTEST_GUILESS_MAIN(TestProgramProbe)
#include "tst_program_probe.moc"
