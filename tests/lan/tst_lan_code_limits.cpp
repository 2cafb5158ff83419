#include <QtTest>
#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/lan/internal/CodeThrottle.h"
#include "platform/lan/internal/Pake.h"

using namespace Qt::StringLiterals;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

constexpr int FreeTries = 3;
constexpr milliseconds FirstWait = 2000ms;
// Tries at the code under way at once, from one address or, for a caller, in all.
constexpr int MaxUnderWay = 16;

QHostAddress address(int n) { return QHostAddress(quint32(0x0a000000 + n)); }

QByteArray someChannel() {
    return lan::pake::channel(u"10.0.0.1 5000"_s, u"10.0.0.2 6000"_s, QByteArrayLiteral("hello"),
                              QByteArrayLiteral("challenge"));
}

// The wait just after a failure is the whole wait, give or take the time the test took.
bool waitIsAbout(milliseconds wait, milliseconds expected) {
    return wait <= expected + 1ms && wait >= expected - 200ms;
}

}  // namespace

// The limits that keep guesses at the pairing code few, at their edges, without the network.
class LanCodeLimitsTest : public QObject {
    Q_OBJECT

private slots:
    void waitsFollowTheRule_data();
    void waitsFollowTheRule();
    void wrongCodeEventIsRaisedOncePerAddress();
    void triesUnderWayAreCappedPerAddress();
    void pastItsFreeTriesAnAddressHasOneTryUnderWay();
    void addressTriedLongestAgoIsForgottenFirst();
    void callerCountsTheWholeManager();
    void callerCountsEachAddress();
    void shareEqualToTheAnswerersOwnIsRefused();
    void sessionKeysAreWiped();
};

void LanCodeLimitsTest::waitsFollowTheRule_data() {
    QTest::addColumn<int>("failuresBefore");
    QTest::addColumn<bool>("rightCode");
    QTest::addColumn<int>("failuresAfter");
    QTest::addColumn<qint64>("waitMs");
    const qint64 first = FirstWait.count();
    QTest::newRow("free tries cost nothing") << FreeTries - 1 << false << 0 << qint64(0);
    QTest::newRow("the free tries used up") << FreeTries << false << 0 << first;
    QTest::newRow("a later wrong code doubles the wait")
        << FreeTries + 1 << false << 0 << 2 * first;
    QTest::newRow("and again") << FreeTries + 2 << false << 0 << 4 * first;
    QTest::newRow("never beyond ten minutes") << FreeTries + 40 << false << 0 << qint64(600'000);
    QTest::newRow("a right code gives the free tries back")
        << FreeTries + 2 << true << FreeTries - 1 << qint64(0);
    QTest::newRow("and only those") << FreeTries + 2 << true << FreeTries << first;
}

void LanCodeLimitsTest::waitsFollowTheRule() {
    QFETCH(int, failuresBefore);
    QFETCH(bool, rightCode);
    QFETCH(int, failuresAfter);
    QFETCH(qint64, waitMs);
    const milliseconds wait(waitMs);
    lan::CodeThrottle throttle(FreeTries, FirstWait);
    for (int i = 0; i < failuresBefore; ++i) throttle.failed(address(1));
    if (rightCode) throttle.succeeded(address(1));
    for (int i = 0; i < failuresAfter; ++i) throttle.failed(address(1));
    const milliseconds waited = throttle.waitFor(address(1));
    QVERIFY2(waitIsAbout(waited, wait), qPrintable(QString::number(waited.count())));
    QCOMPARE(throttle.waitFor(address(2)), 0ms);  // other addresses are not held back
}

void LanCodeLimitsTest::wrongCodeEventIsRaisedOncePerAddress() {
    lan::CodeThrottle throttle(FreeTries, FirstWait);
    for (const QHostAddress& from : {address(1), address(2)}) {
        QList<bool> told;
        for (int i = 0; i < FreeTries + 3; ++i) told.append(throttle.failed(from));
        QCOMPARE(told.count(true), 1);
        QCOMPARE(told.indexOf(true), FreeTries - 1);  // the failure that used the free tries up
    }
    // Raised again only once the address got the code right.
    throttle.succeeded(address(1));
    QList<bool> told;
    for (int i = 0; i < FreeTries; ++i) told.append(throttle.failed(address(1)));
    QCOMPARE(told.count(true), 1);
    QVERIFY(!throttle.failed(address(2)));
}

void LanCodeLimitsTest::triesUnderWayAreCappedPerAddress() {
    lan::CodeThrottle throttle(FreeTries, FirstWait);
    for (int i = 0; i < MaxUnderWay - 1; ++i) throttle.taken(address(1));
    QVERIFY(!throttle.busy(address(1)));
    throttle.taken(address(1));
    QVERIFY(throttle.busy(address(1)));
    QVERIFY(!throttle.busy(address(2)));
    throttle.released(address(1));
    QVERIFY(!throttle.busy(address(1)));
}

void LanCodeLimitsTest::pastItsFreeTriesAnAddressHasOneTryUnderWay() {
    lan::CodeThrottle throttle(FreeTries, FirstWait);
    for (int i = 0; i < FreeTries - 1; ++i) throttle.failed(address(1));
    for (int i = 0; i < MaxUnderWay - 1; ++i) throttle.taken(address(1));
    QVERIFY(!throttle.busy(address(1)));
    for (int i = 0; i < MaxUnderWay - 1; ++i) throttle.released(address(1));
    // Whatever the wait, once it runs out the next try is the only one under way.
    throttle.failed(address(1));
    QVERIFY(!throttle.busy(address(1)));
    throttle.taken(address(1));
    QVERIFY(throttle.busy(address(1)));
    QVERIFY(!throttle.busy(address(2)));
    // A right code gives the places back.
    throttle.succeeded(address(1));
    QVERIFY(!throttle.busy(address(1)));
}

void LanCodeLimitsTest::addressTriedLongestAgoIsForgottenFirst() {
    constexpr int MaxRemembered = 4096;
    lan::CodeThrottle throttle(FreeTries, FirstWait);
    for (int n = 0; n < MaxRemembered; ++n) {
        for (int i = 0; i < FreeTries; ++i) throttle.failed(address(n));
    }
    QVERIFY(throttle.waitFor(address(0)) > 0ms);
    // The first address tried again is now the latest; the second is the oldest.
    throttle.failed(address(0));
    throttle.failed(address(MaxRemembered));
    QVERIFY(throttle.waitFor(address(0)) > 0ms);
    QCOMPARE(throttle.waitFor(address(1)), 0ms);
    QVERIFY(throttle.waitFor(address(2)) > 0ms);
}

void LanCodeLimitsTest::callerCountsTheWholeManager() {
    lan::CallThrottle calls(FreeTries, FirstWait);
    // Tries under way side by side: as many as the answering side allows, with one address or
    // with many.
    for (int n = 0; n < MaxUnderWay; ++n) {
        QVERIFY(!calls.busy(address(n)));
        calls.shared(address(n));
    }
    QVERIFY(calls.busy(address(100)));
    // A Share that got no Answer gives its place back, and costs only its own address.
    calls.unanswered(address(0));
    QVERIFY(!calls.busy(address(100)));
    QCOMPARE(calls.waitFor(address(100)), 0ms);
    // One wrong code from each of several addresses uses up the free tries of the whole.
    for (int n = 1; n <= FreeTries; ++n) calls.refuted(address(n));
    QVERIFY(waitIsAbout(calls.waitFor(address(100)), FirstWait));
    // A right code clears its own address, not the whole: else any proven manager would give
    // the strangers their free tries back.
    calls.proven(address(FreeTries + 1));
    QVERIFY(waitIsAbout(calls.waitFor(address(100)), FirstWait));
}

void LanCodeLimitsTest::callerCountsEachAddress() {
    lan::CallThrottle calls(FreeTries, FirstWait);
    const auto tried = [&](int n, void (lan::CallThrottle::*outcome)(const QHostAddress&)) {
        calls.shared(address(n));
        (calls.*outcome)(address(n));
    };
    // Shares left unanswered cost their address its free tries, one each, and the whole nothing.
    for (int i = 0; i < FreeTries - 1; ++i) tried(1, &lan::CallThrottle::unanswered);
    QCOMPARE(calls.waitFor(address(1)), 0ms);
    // A right code from another address clears nothing of the first.
    tried(2, &lan::CallThrottle::proven);
    // A wrong code from the first uses its free tries up: it waits, the others do not.
    tried(1, &lan::CallThrottle::refuted);
    QVERIFY(waitIsAbout(calls.waitFor(address(1)), FirstWait));
    QCOMPARE(calls.waitFor(address(2)), 0ms);
    QCOMPARE(calls.waitFor(address(3)), 0ms);
}

void LanCodeLimitsTest::shareEqualToTheAnswerersOwnIsRefused() {
    const QByteArray channel = someChannel();
    const lan::pake::Exchange answerer(u"1234"_s, channel, lan::pake::Side::Answerer);
    QVERIFY(!answerer.finish(answerer.share()));
    const lan::pake::Exchange caller(u"1234"_s, channel, lan::pake::Side::Caller);
    QVERIFY(answerer.finish(caller.share()));
}

void LanCodeLimitsTest::sessionKeysAreWiped() {
    const QByteArray channel = someChannel();
    const lan::pake::Exchange caller(u"1234"_s, channel, lan::pake::Side::Caller);
    const lan::pake::Exchange answerer(u"1234"_s, channel, lan::pake::Side::Answerer);
    std::optional<lan::pake::SessionKeys> keys = caller.finish(answerer.share());
    QVERIFY(keys);
    const auto zero = [](const lan::pake::Key& key) {
        return std::all_of(key.begin(), key.end(), [](unsigned char byte) { return byte == 0; });
    };
    QVERIFY(!zero(keys->callerToAnswerer) && !zero(keys->answererToCaller));
    // What the destructor runs, on keys still alive to be read.
    keys->wipe();
    QVERIFY(zero(keys->callerToAnswerer));
    QVERIFY(zero(keys->answererToCaller));
}

QTEST_GUILESS_MAIN(LanCodeLimitsTest)
#include "tst_lan_code_limits.moc"
