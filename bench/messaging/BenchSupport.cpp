#include "bench/messaging/BenchSupport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

#include "platform/lan/LanNetwork.h"

namespace bench {

bool isolatedOrRefuse(const char* programPath) {
    if (onlyLoopbackIsUp()) return true;
    std::fprintf(
        stderr,
        "%s broadcasts discovery datagrams: it runs only where loopback is the only interface up.\n"
        "Run it as: scripts/isolated env QT_QPA_PLATFORM=offscreen %s\n",
        programPath, programPath);
    return false;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired()) loop.quit();
    });
    if (done()) return true;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    loop.exec();
    return done();
}

}  // namespace bench
