#include "platform/lan/internal/CodeThrottle.h"

#include <algorithm>

namespace lan {

using namespace std::chrono;

namespace {
constexpr milliseconds LongestWait = minutes(10);
// Addresses remembered at once; the one tried longest ago gives way.
constexpr qsizetype MaxRecords = 4096;
}  // namespace

CodeThrottle::CodeThrottle(int freeTries, milliseconds firstWait)
    : m_freeTries(freeTries), m_firstWait(firstWait) {}

milliseconds CodeThrottle::waitFor(const QHostAddress& address) const {
    const auto found = m_records.constFind(address);
    if (found == m_records.constEnd() || found->tries < m_freeTries) return milliseconds(0);
    const int doublings = std::min(found->tries - m_freeTries, 20);
    const milliseconds wait = std::min<milliseconds>(m_firstWait * (qint64(1) << doublings), LongestWait);
    const auto over = found->last + wait;
    const auto now = Clock::now();
    return over > now ? duration_cast<milliseconds>(over - now) + milliseconds(1) : milliseconds(0);
}

void CodeThrottle::tried(const QHostAddress& address) {
    if (!m_records.contains(address)) makeRoom();
    Record& record = m_records[address];
    ++record.tries;
    record.last = Clock::now();
}

void CodeThrottle::succeeded(const QHostAddress& address) { m_records.remove(address); }

bool CodeThrottle::failed(const QHostAddress& address) {
    const auto found = m_records.find(address);
    if (found == m_records.end() || found->tries < m_freeTries || found->reported) return false;
    found->reported = true;
    return true;
}

void CodeThrottle::makeRoom() {
    if (m_records.size() < MaxRecords) return;
    const auto oldest = std::min_element(m_records.begin(), m_records.end(),
                                         [](const Record& a, const Record& b) { return a.last < b.last; });
    m_records.erase(oldest);
}

}  // namespace lan
