// One run of the program as main() runs it: start, event loop, end; and the one-copy-per-folder rule.
#include <QDirIterator>
#include <QProcess>
#include <QTextStream>
#include <QtTest>
#include <csignal>

#include "app/PhotoFm.h"
#include "app/ProgramRun.h"
#include "app/HelpWin.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "harness/AppFixture.h"

namespace {

const QStringList kTables = {"ConfigUsers.cds", "Options.cds", "Favorites.cds", "History.cds",
                             "DrvAudt.cds",     "EMailCfg.cds", "EMailAddr.cds"};

// Every entry under root (the LAN layer's spool folder aside) with its size and time.
QMap<QString, QString> snapshot(const QString& root) {
    QMap<QString, QString> result;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (info.filePath().contains("/.incoming")) continue;
        result.insert(info.filePath(), QString::number(info.size()) + '@' + info.lastModified().toString(Qt::ISODateWithMs));
    }
    return result;
}

// Runs a copy on the fixture's root as main() does, with `during` run once the event loop
// is going. A run that does not end by itself is ended after a while and fails the test.
struct Run {
    int status = -1;
    QString err;
    bool endedByItself = true;
};
Run runProgramOn(AppFixture& f, const std::function<void()>& during = {}) {
    Run run;
    f.app = std::make_unique<VestrelApp>(f.root(), f.dialogs);
    // Timers of this call only: a start that fails leaves them unfired.
    QTimer step;
    step.setSingleShot(true);
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (during) during();
    });
    step.start(0);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        run.endedByItself = false;
        QCoreApplication::exit(1);
    });
    guard.start(10000);
    QTextStream err(&run.err);
    run.status = runProgram(*f.app, err);
    return run;
}

// Sets an environment variable for its lifetime (a null value leaves it as it is).
class EnvironmentSetting {
public:
    EnvironmentSetting(const char* name, const QString& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (!value.isNull()) qputenv(name, QFile::encodeName(value));
    }
    ~EnvironmentSetting() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

}  // namespace

class TestProgramRun : public QObject {
    Q_OBJECT
private slots:
    void init() { LAN_SKIP_UNLESS_ISOLATED(); }
    void quitEndsTheRunWhateverIsOpen();
    void captionsAreExactlyTheProgramsOwn();
    void failedStartIsPrintedAndExitsNonZero_data();
    void failedStartIsPrintedAndExitsNonZero();
    void failedWriteAtTheEndIsReported();
    void leftoversThatStayArePrinted();
    void secondCopyInOneFolderIsRefused();
    void lockOfACrashedCopyIsTakenOver();
};

void TestProgramRun::quitEndsTheRunWhateverIsOpen() {
    AppFixture f;
    f.writeLoopbackLanSettings(lantest::freeUdpPort());
    const Run run = runProgramOn(f, [&] {
        f.app->showHelp();
        f.app->PhotoFm1->showPicture(QImage(4, 4, QImage::Format_RGB32), "Photo");
        f.main().TCloseBtnClick();
    });
    QVERIFY(run.endedByItself);
    QCOMPARE(run.status, 0);
    QVERIFY(!f.app->HelpWin1->isVisible());
    QVERIFY(!f.app->PhotoFm1->isVisible());
    for (const QString& table : kTables) QVERIFY2(QFile::exists(f.path(table)), qPrintable(table));
    QVERIFY(f.dialogs.shown.isEmpty());
}

void TestProgramRun::captionsAreExactlyTheProgramsOwn() {
    nameApplication();
    QCOMPARE(QCoreApplication::applicationName(), "Vestrel");
    // No display name of its own: the platform appends one to every caption when it is set.
    QCoreApplication::setApplicationName("renamed");
    QCOMPARE(QGuiApplication::applicationDisplayName(), "renamed");

    AppFixture f;
    f.startAndShow(57);
    QCOMPARE(f.main().windowTitle(), "Vestrel Intranet - User: 57");
    QCOMPARE(f.app->HelpWin1->windowTitle(), "Vestrel Help");
    QCOMPARE(f.app->PhotoFm1->windowTitle(), "Photo");
}

void TestProgramRun::failedStartIsPrintedAndExitsNonZero_data() {
    QTest::addColumn<bool>("anotherCopyRuns");
    QTest::addColumn<bool>("ownTemporaryFolder");  // the other copy runs with a TMPDIR of its own
    QTest::addColumn<QString>("named");  // what the message names, under the root folder
    QTest::newRow("unreadable table") << false << false << "History.cds";
    QTest::newRow("another copy in the folder") << true << false << "";
    QTest::newRow("another copy with another TMPDIR") << true << true << "";
}

void TestProgramRun::failedStartIsPrintedAndExitsNonZero() {
    QFETCH(bool, anotherCopyRuns);
    QFETCH(bool, ownTemporaryFolder);
    QFETCH(QString, named);
    AppFixture f;
    f.writeLoopbackLanSettings(lantest::freeUdpPort());
    AppFixture other(f.root());
    QTemporaryDir otherTemporaryFolder;
    if (anotherCopyRuns) {
        {
            const EnvironmentSetting tmpdir("TMPDIR", ownTemporaryFolder ? otherTemporaryFolder.path() : QString());
            other.start();
        }
        // Nothing of the running copy in a temporary folder that another user could take first.
        QVERIFY(QDir(otherTemporaryFolder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    } else {
        for (const QString& folder : QStringList{"Bmps", "Files", "EMailAttm"}) QDir(f.root()).mkdir(folder);
        QFile table(f.path(named));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write("no table at all");
    }
    // What a crash left while storing a received file: only a copy that holds the folder clears it.
    QVERIFY(QFile(f.path("Files/.0123456789abcdef0123456789abcdef.part")).open(QIODevice::WriteOnly));
    const auto before = snapshot(f.root());
    const Run run = runProgramOn(f);
    QVERIFY(run.endedByItself);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(named.isEmpty() ? f.root() : f.path(named)), qPrintable(run.err));
    QCOMPARE(f.dialogs.textsOf("error"), QStringList{run.err.trimmed()});
    QCOMPARE(snapshot(f.root()), before);  // a refused start changes nothing
}

void TestProgramRun::failedWriteAtTheEndIsReported() {
    AppFixture f;
    f.writeLoopbackLanSettings(lantest::freeUdpPort());
    const Run run = runProgramOn(f, [&] {
        // Something in the table's place: it cannot be written at the end.
        QDir().mkdir(f.path("ConfigUsers.cds"));
        f.main().TCloseBtnClick();
    });
    QVERIFY(run.endedByItself);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("ConfigUsers.cds"), qPrintable(run.err));
    QCOMPARE(f.dialogs.textsOf("error"), QStringList{run.err.trimmed()});
    QVERIFY(QFile::exists(f.path("Options.cds")));  // the other tables are written all the same
}

// What an earlier run left and the start could not remove is printed; the start goes on.
void TestProgramRun::leftoversThatStayArePrinted() {
    AppFixture f;
    f.writeLoopbackLanSettings(lantest::freeUdpPort());
    QVERIFY(QDir(f.root()).mkpath("Files") && QDir(f.root()).mkpath(".incoming"));
    const QStringList stuck = {f.path(".History.cds.tmp-3fa9c2e1"), f.path("Files/.0123456789abcdef0123456789abcdef.part"),
                               f.path(".incoming/payload")};
    for (const QString& path : stuck) QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    // An immutable file cannot be removed, not even by root.
    const auto immutable = [&](const QString& flag) {
        for (const QString& path : stuck) {
            if (QProcess::execute("chattr", {flag, path}) != 0) return false;
        }
        return true;
    };
    const bool locked = immutable("+i");
    const Run run = locked ? runProgramOn(f, [&] { f.main().TCloseBtnClick(); }) : Run{};
    immutable("-i");
    if (!locked) QSKIP("cannot make a file immutable here (chattr +i failed)");
    QVERIFY(run.endedByItself);
    QCOMPARE(run.status, 0);
    for (const QString& path : stuck) QVERIFY2(run.err.contains(path), qPrintable(run.err));
    QVERIFY(f.dialogs.shown.isEmpty());
}

void TestProgramRun::secondCopyInOneFolderIsRefused() {
    AppFixture first;
    first.start();
    // A payload on its way to the running copy: a refused start leaves it alone.
    const QString arriving = first.path(".incoming/lan-spool-1/payload");
    QVERIFY(QDir().mkpath(QFileInfo(arriving).path()));
    QVERIFY(QFile(arriving).open(QIODevice::WriteOnly));
    AppFixture second(first.root());
    try {
        second.start();
        QFAIL("a second copy started in a folder that a running copy holds");
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains("already running") && message.contains(first.root()), e.what());
    }
    second.stop();
    QVERIFY(QFile::exists(arriving));
    first.stop();
    second.start();  // the folder is free again once the first copy has ended
    QVERIFY(!QFile::exists(arriving));  // and what the first copy left is cleaned away
    QVERIFY(QFileInfo(first.path(".incoming")).isDir());
}

void TestProgramRun::lockOfACrashedCopyIsTakenOver() {
    AppFixture f;
    f.writeLoopbackLanSettings(lantest::freeUdpPort());
    QProcess program;
    program.setWorkingDirectory(f.root());
    program.start(VESTREL_PATH);
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    // The program holds the folder once it has made its folders there.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(f.path("EMailAttm")).isDir(), 10000);
    QVERIFY_THROWS_EXCEPTION(std::exception, f.start());
    f.stop();
    const auto before = snapshot(f.root());
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(5000));

    f.start();  // the crashed copy's lock is gone with it
    f.stop();
    // The lock left nothing in the folder (the first start there writes only the tables).
    QStringList added;
    for (const QString& path : snapshot(f.root()).keys()) {
        if (!before.contains(path) && !kTables.contains(QFileInfo(path).fileName())) added << path;
    }
    QVERIFY2(added.isEmpty(), qPrintable(added.join(", ")));
}

QTEST_MAIN(TestProgramRun)
#include "tst_program_run.moc"
