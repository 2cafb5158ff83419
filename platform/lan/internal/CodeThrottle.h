#pragma once

#include <QHash>
#include <QHostAddress>
#include <chrono>

namespace lan {

// Counts the tries at the pairing code per source address. A try counts as failed from the
// moment this side has answered it until it is proven right, so parallel connections gain
// nothing. The first few failures are free; after that the address waits, twice as long after
// each further failure. Lives on the network thread.
class CodeThrottle {
public:
    using Clock = std::chrono::steady_clock;

    CodeThrottle(int freeTries, std::chrono::milliseconds firstWait);

    // How long the address must still wait; zero when it may try now.
    std::chrono::milliseconds waitFor(const QHostAddress& address) const;
    void tried(const QHostAddress& address);
    void succeeded(const QHostAddress& address);
    // The try failed. True only the first time the address has used up its free tries, the
    // moment to tell the user once.
    bool failed(const QHostAddress& address);

private:
    struct Record {
        int tries = 0;
        Clock::time_point last;
        bool reported = false;
    };
    void makeRoom();

    const int m_freeTries;
    const std::chrono::milliseconds m_firstWait;
    QHash<QHostAddress, Record> m_records;
};

}  // namespace lan
