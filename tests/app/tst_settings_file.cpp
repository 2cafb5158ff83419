// Values of Vestrel.ini as the program takes them: the pairing code as the user wrote it, and
// the mail times within their range; a value it cannot take stops the start, naming its key.
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "mail/CurrentMailAccount.h"
#include "mail/MailConnection.h"
#include "messaging/LanSettings.h"
#include "platform/settings/IniSettings.h"
#include "harness/AppFixture.h"

using namespace Qt::StringLiterals;

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void pairingCode_data();
    void pairingCode();
    void mailTimes_data();
    void mailTimes();
    void badValuesStopTheStart_data();
    void badValuesStopTheStart();

private:
    // The settings of a Vestrel.ini with these contents, in a folder of their own.
    std::unique_ptr<QSettings> settingsOf(const QByteArray& ini);
    QTemporaryDir m_dir;
};

// Returns nullptr when the file cannot be opened or is written only in part, so each caller's
// QVERIFY fails the row instead of loading a partial file. Truncate matters because every row
// reuses the same path in m_dir.
std::unique_ptr<QSettings> TestSettingsFile::settingsOf(const QByteArray& ini) {
    const QString path = m_dir.filePath(u"Vestrel.ini"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(ini) != ini.size()) return nullptr;
    file.close();
    // The file is closed first, so loadIniSettings reads everything that was written.
    return loadIniSettings(path);
}

// Each row expects either a taken code with an empty error, or an empty code with part of the
// refusal message.
void TestSettingsFile::pairingCode_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("code");   // what results, when it is taken
    QTest::addColumn<QString>("error");  // part of the refusal otherwise
    // The emoji lies outside the Basic Multilingual Plane, so it takes two UTF-16 units: 63 'a's
    // plus it make 64 characters, although QString::size() gives 65. The limit counts characters,
    // not UTF-16 units, or the first emoji row would be refused too.
    const QString emoji = u"\U0001F600"_s;
    // Builds a one-key [LAN] section with the value as raw UTF-8, so quotes, semicolons and
    // backslashes reach the parser exactly as a user would type them.
    const auto line = [](const QString& value) { return "[LAN]\nPairingCode=" + value.toUtf8() + "\n"; };
    // With no PairingCode key in the file, the code taken is the default "4821".
    QTest::newRow("no file entry: the default") << QByteArray("[LAN]\nDiscoveryPort=27190\n") << u"4821"_s << QString();
    QTest::newRow("commas, blanks after them") << line(u"red, green, blue"_s) << u"red, green, blue"_s << QString();
    QTest::newRow("commas without blanks") << line(u"red,green"_s) << u"red,green"_s << QString();
    QTest::newRow("a comma and a blank") << line(u"red, green"_s) << u"red, green"_s << QString();
    QTest::newRow("blanks around it trimmed") << line(u"  red green \t"_s) << u"red green"_s << QString();
    // Inside quotes a ; is no comment and the trailing blank survives; only the quotes themselves
    // are dropped.
    QTest::newRow("a ; inside quotes") << line(u"\"red; green \""_s) << u"red; green "_s << QString();
    QTest::newRow("a comment after it") << line(u"red green ; my code"_s) << u"red green"_s << QString();
    QTest::newRow("a comment after quotes") << line(u"\"red, green\" ; mine"_s) << u"red, green"_s << QString();
    QTest::newRow("a backslash") << line(u"a\\b"_s) << u"a\\b"_s << QString();
    QTest::newRow("a leading @") << line(u"@x"_s) << u"@x"_s << QString();
    QTest::newRow("non-ASCII letters") << line(u"grüne Äpfel, 林檎"_s) << u"grüne Äpfel, 林檎"_s << QString();
    // An e followed by a combining acute is taken as the single composed letter é.
    QTest::newRow("an accent written apart reads as one letter")
        << line(u"cafe\u0301"_s) << u"caf\u00e9"_s << QString();
    QTest::newRow("64 characters with an emoji")
        << line(QString(63, u'a') + emoji) << QString(63, u'a') + emoji << QString();
    QTest::newRow("65 characters with an emoji")
        << line(QString(64, u'a') + emoji) << QString() << u"at most 64 characters"_s;
    QTest::newRow("empty") << line({}) << QString() << u"LAN/PairingCode is empty"_s;
    QTest::newRow("blanks only") << line(u"   "_s) << QString() << u"LAN/PairingCode is empty"_s;
    QTest::newRow("blanks only, quoted") << line(u"\"  \""_s) << QString() << u"LAN/PairingCode is empty"_s;
    QTest::newRow("a comment only") << line(u"; none"_s) << QString() << u"LAN/PairingCode is empty"_s;
    QTest::newRow("a quote not closed") << line(u"\"red"_s) << QString() << u"LAN/PairingCode opens a quote"_s;
    QTest::newRow("text after the quotes") << line(u"\"red\" green"_s) << QString()
                                           << u"LAN/PairingCode has text after"_s;
    // A repeated section that gives the key twice is refused, rather than one of the two values
    // winning.
    QTest::newRow("given twice") << QByteArray("[LAN]\nPairingCode=a\n[LAN]\nPairingCode=b\n") << QString()
                                 << u"LAN/PairingCode is given more than once"_s;
}

// A row that expects an error fails if reading succeeds, printing the code that was taken; a row
// that expects a code fails if the reader throws. Each refusal must also name Vestrel.ini.
void TestSettingsFile::pairingCode() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, code);
    QFETCH(QString, error);
    const auto settings = settingsOf(ini);
    QVERIFY(settings);
    try {
        const LanSettings lan = readLanSettings(*settings, m_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(u"taken as \"%1\""_s.arg(lan.pairingCode)));
        QCOMPARE(lan.pairingCode, code);
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(!error.isEmpty() && message.contains(error) && message.contains(u"Vestrel.ini"_s),
                 qPrintable(message));
    }
}

// Values are seconds and are taken as milliseconds, within 0.1 to 3600 inclusive. For example,
// "0.3" gives 300 ms and "3600" gives 3,600,000 ms. A value of -1 in the second column marks a
// refusal.
void TestSettingsFile::mailTimes_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("milliseconds");  // -1: refused
    QTest::newRow("a fraction") << QByteArray("0.3") << 300;
    QTest::newRow("the least") << QByteArray("0.1") << 100;
    QTest::newRow("an hour") << QByteArray("3600") << 3'600'000;
    // A comment after the number is dropped before the value is read.
    QTest::newRow("with a comment") << QByteArray("30 ; seconds") << 30'000;
    QTest::newRow("too short") << QByteArray("0.05") << -1;
    QTest::newRow("zero") << QByteArray("0") << -1;
    QTest::newRow("negative") << QByteArray("-1") << -1;
    QTest::newRow("over an hour") << QByteArray("3600.5") << -1;
    // Besides being over an hour, 1e300 seconds in milliseconds would overflow any integer count,
    // so it must be refused and not wrapped.
    QTest::newRow("far too large") << QByteArray("1e300") << -1;
    QTest::newRow("not a number") << QByteArray("nan") << -1;
    QTest::newRow("infinite") << QByteArray("inf") << -1;
    QTest::newRow("words") << QByteArray("thirty") << -1;
    QTest::newRow("empty") << QByteArray("") << -1;
}

// Each value is tried under both keys, each in a fresh file, because the two keys share one range
// rule.
void TestSettingsFile::mailTimes() {
    QFETCH(QByteArray, value);
    QFETCH(int, milliseconds);
    for (const QString& key : {u"Timeout"_s, u"ExchangeTime"_s}) {
        const auto settings = settingsOf("[Mail]\n" + key.toLatin1() + "=" + value + "\n");
        QVERIFY(settings);
        try {
            const Pop3Settings pop3 = MailConnection::pop3(CurrentMailAccount{}, *settings);
            // Timeout is read into pop3.timeout and ExchangeTime into pop3.exchangeAllowance.
            const auto taken = key == u"Timeout"_s ? pop3.timeout : pop3.exchangeAllowance;
            QVERIFY2(milliseconds >= 0, qPrintable(u"%1 taken as %2 ms"_s.arg(key).arg(taken.count())));
            QCOMPARE(taken.count(), milliseconds);
        } catch (const std::exception& e) {
            const QString message = QString::fromUtf8(e.what());
            // A refusal must name the key together with its section, and the accepted range.
            QVERIFY2(milliseconds < 0 && message.contains(u"Mail/"_s + key) && message.contains(u"from 0.1 to 3600"_s),
                     qPrintable(message));
        }
    }
}

// The same refusals, seen through the whole start: an error from either reader must end
// AppFixture::start with an exception that names the key.
void TestSettingsFile::badValuesStopTheStart_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("key");
    QTest::newRow("an empty pairing code") << QByteArray("[LAN]\nPairingCode=\n") << u"LAN/PairingCode"_s;
    QTest::newRow("a mail time out of range") << QByteArray("[Mail]\nTimeout=1e300\n") << u"Mail/Timeout"_s;
    QTest::newRow("a mail time that is no number") << QByteArray("[Mail]\nExchangeTime=soon\n")
                                                   << u"Mail/ExchangeTime"_s;
}

void TestSettingsFile::badValuesStopTheStart() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, key);
    AppFixture f;
    f.writeSettings(ini);
    try {
        // The bad value must throw here. Reaching the next line means the start went on, and the
        // row fails.
        f.start();
        QFAIL("the start went on");
    } catch (const std::exception& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(key), e.what());
    }
}

QTEST_MAIN(TestSettingsFile)
#include "tst_settings_file.moc"
