#pragma once

#include <QHash>
#include <QHostAddress>
#include <chrono>

namespace lan {

// When a try held back because every place for tries under way is taken comes back, on
// either side.
inline constexpr std::chrono::milliseconds BusyRetry{50};

// Counts the tries at the pairing code per source address. The first few failures are free;
// after that the address waits, twice as long after each further failure. Tries under way at
// once from one address are capped, so parallel connections gain few guesses, while the
// copies on one busy host still pair with each other at once; once the free tries are used up,
// to one, so each wait lets one guess through. Lives on the network thread.
class CodeThrottle {
public:
    using Clock = std::chrono::steady_clock;

    CodeThrottle(int freeTries, std::chrono::milliseconds firstWait);

    // How long the address must wait before its next try for its wrong codes; zero when none.
    std::chrono::milliseconds waitFor(const QHostAddress& address) const;
    // The address has as many tries under way as it may have at once: 16, or one once it has
    // used up its free tries.
    bool busy(const QHostAddress& address) const;
    // A try holds one of its address's places from the moment it is taken until it is
    // released, whatever it became meanwhile.
    void taken(const QHostAddress& address);
    void released(const QHostAddress& address);
    // A try at the code ended: a right code clears the address's failures.
    void succeeded(const QHostAddress& address);
    // True only the first time the address has used up its free tries, the moment to tell the
    // user once.
    bool failed(const QHostAddress& address);

private:
    struct Record {
        int failures = 0;
        int underWay = 0;
        Clock::time_point last;
        bool reported = false;
    };
    QHash<QHostAddress, Record>::iterator record(const QHostAddress& address);
    void forgetIfIdle(QHash<QHostAddress, Record>::iterator record);

    const int m_freeTries;
    const std::chrono::milliseconds m_firstWait;
    QHash<QHostAddress, Record> m_records;
};

// The tries at the pairing code that the managers this one calls make by answering it: one per
// Answer, which tells them whether its code was right by whether a Confirm follows. Counted by
// the rule above against the answering address, and against this whole manager, so that many
// addresses together gain no more: a try is under way from its Share to its Answer, and the
// Answer ends it as right or wrong. A Share that never gets its Answer held places meanwhile: it
// fails for its address, so that one address cannot keep them taken for free. A right code
// clears its own address only: the whole manager's failures stay, or any proven manager would
// give strangers their free tries back. Lives on the network thread.
class CallThrottle {
public:
    CallThrottle(int freeTries, std::chrono::milliseconds firstWait);

    // How long background pairings with that address must wait; zero when they need not.
    std::chrono::milliseconds waitFor(const QHostAddress& address) const;
    // As many tries are under way with that address, or in all, as may be at once.
    bool busy(const QHostAddress& address) const;
    void shared(const QHostAddress& address);      // a Share went out
    void proven(const QHostAddress& address);      // the Answer proved the same code
    void refuted(const QHostAddress& address);     // the Answer proved another code
    void unanswered(const QHostAddress& address);  // no Answer came: no guess, but places held
    void withdrawn(const QHostAddress& address);   // this side ended the try: no count either way

private:
    void release(const QHostAddress& address);

    CodeThrottle m_byAddress;
    CodeThrottle m_whole;  // one record, under the null address
};

}  // namespace lan
