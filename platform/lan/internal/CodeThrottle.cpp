#include "platform/lan/internal/CodeThrottle.h"

#include <algorithm>

namespace lan {

using namespace std::chrono;

namespace {
constexpr milliseconds LongestWait = minutes(10);
// Tries under way at once from one address while it has free tries left; more wait for one of
// them to end.
constexpr int MaxUnderWay = 16;
// Addresses remembered at once; the one tried longest ago gives way.
constexpr qsizetype MaxRecords = 4096;
}  // namespace

CodeThrottle::CodeThrottle(int freeTries, milliseconds firstWait)
    : m_freeTries(freeTries), m_firstWait(firstWait) {}

milliseconds CodeThrottle::waitFor(const QHostAddress& address) const {
    const auto found = m_records.constFind(address);
    if (found == m_records.constEnd()) return milliseconds(0);
    if (found->failures < m_freeTries) return milliseconds(0);
    const int doublings = std::min(found->failures - m_freeTries, 20);
    const milliseconds wait = std::min<milliseconds>(m_firstWait * (qint64(1) << doublings), LongestWait);
    const auto over = found->last + wait;
    const auto now = Clock::now();
    return over > now ? duration_cast<milliseconds>(over - now) + milliseconds(1) : milliseconds(0);
}

bool CodeThrottle::busy(const QHostAddress& address) const {
    const auto found = m_records.constFind(address);
    if (found == m_records.constEnd()) return false;
    // Past its free tries an address has one try under way at a time: were it many, each wait
    // that runs out would let as many guesses through before the first of them failed.
    return found->underWay >= (found->failures < m_freeTries ? MaxUnderWay : 1);
}

void CodeThrottle::taken(const QHostAddress& address) { ++record(address)->underWay; }

void CodeThrottle::released(const QHostAddress& address) {
    const auto found = m_records.find(address);
    if (found == m_records.end()) return;
    --found->underWay;
    forgetIfIdle(found);
}

void CodeThrottle::succeeded(const QHostAddress& address) {
    const auto found = m_records.find(address);
    if (found == m_records.end()) return;
    found->failures = 0;
    found->reported = false;
    forgetIfIdle(found);
}

bool CodeThrottle::failed(const QHostAddress& address) {
    const auto found = record(address);
    ++found->failures;
    found->last = Clock::now();
    if (found->failures < m_freeTries || found->reported) return false;
    found->reported = true;
    return true;
}

void CodeThrottle::forgetIfIdle(QHash<QHostAddress, Record>::iterator record) {
    if (record->underWay <= 0 && record->failures == 0) m_records.erase(record);
}

QHash<QHostAddress, CodeThrottle::Record>::iterator CodeThrottle::record(
    const QHostAddress& address) {
    if (const auto found = m_records.find(address); found != m_records.end()) return found;
    if (m_records.size() >= MaxRecords) {
        // Full: the address tried longest ago gives way.
        m_records.erase(
            std::min_element(m_records.begin(), m_records.end(),
                             [](const Record& a, const Record& b) { return a.last < b.last; }));
    }
    return m_records.insert(address, {});
}

CallThrottle::CallThrottle(int freeTries, milliseconds firstWait)
    : m_byAddress(freeTries, firstWait), m_whole(freeTries, firstWait) {}

milliseconds CallThrottle::waitFor(const QHostAddress& address) const {
    return std::max(m_byAddress.waitFor(address), m_whole.waitFor({}));
}

bool CallThrottle::busy(const QHostAddress& address) const {
    return m_byAddress.busy(address) || m_whole.busy({});
}

void CallThrottle::shared(const QHostAddress& address) {
    m_byAddress.taken(address);
    m_whole.taken({});
}

void CallThrottle::proven(const QHostAddress& address) {
    m_byAddress.succeeded(address);
    release(address);
}

void CallThrottle::refuted(const QHostAddress& address) {
    m_byAddress.failed(address);
    m_whole.failed({});
    release(address);
}

void CallThrottle::unanswered(const QHostAddress& address) {
    m_byAddress.failed(address);
    release(address);
}

void CallThrottle::withdrawn(const QHostAddress& address) { release(address); }

void CallThrottle::release(const QHostAddress& address) {
    m_byAddress.released(address);
    m_whole.released({});
}

}  // namespace lan
