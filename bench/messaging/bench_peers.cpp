// Times how long after a complete copy of the program starts every other copy lists it in its
// peer combo, with 2 and with 20 copies in one process: the first copies are started and left
// to list each other, then the clock runs from the last copy's start.
// Run: scripts/isolated env QT_QPA_PLATFORM=offscreen build-bench/bench/messaging/bench_peers
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/messaging/BenchSupport.h"
#include "messaging/Peers.h"
#include "platform/lan/LanAppProfile.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "harness/AppFixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 60s;

struct Timing {
    double startupMs;  // the copy's own start (windows, tables, joining the LAN)
    double listedMs;   // from the start until every other copy lists it
};

class Copies {
public:
    Copies() {
        if (!dir_.isValid())
            throw std::runtime_error("cannot create a temporary folder: " +
                                     dir_.errorString().toStdString());
        port_ = lantest::freeUdpPort();
        if (port_ == 0) throw std::runtime_error("no free UDP port on 127.0.0.1 for discovery");
    }

    void start(int number) {
        const QString root = dir_.path() + u"/copy%1"_s.arg(number);
        if (!QDir().mkpath(root)) throw std::runtime_error("cannot create " + root.toStdString());
        auto copy = std::make_unique<AppFixture>(root);
        copy->writeLoopbackLanSettings(port_);
        copy->startAndShow(number);
        copies_.push_back(std::move(copy));
    }

    // Every other copy lists this one by its identity.
    bool listedByAll(const AppFixture& copy) const { return listers(copy) == copies_.size() - 1; }
    std::size_t listers(const AppFixture& copy) const {
        const QString identity = copy.main().peers->TetheringAppProfile1->text();
        std::size_t count = 0;
        for (const auto& other : copies_) {
            if (other.get() != &copy && other->main().peers->CMBUSERS->findText(identity) >= 0)
                ++count;
        }
        return count;
    }
    bool allListEachOther() const {
        for (const auto& copy : copies_) {
            if (!listedByAll(*copy)) return false;
        }
        return true;
    }
    const AppFixture& last() const { return *copies_.back(); }

private:
    // Declared first: the copies end (and write their tables) before their folders go.
    QTemporaryDir dir_;
    quint16 port_ = 0;
    std::vector<std::unique_ptr<AppFixture>> copies_;
};

Timing timeLastCopy(int count) {
    Copies copies;
    for (int number = 1; number < count; ++number) copies.start(number);
    if (!bench::waitUntil([&] { return copies.allListEachOther(); }, kLimit)) {
        throw std::runtime_error(
            u"the first %1 copies did not all list each other within %2 s"_s.arg(count - 1)
                .arg(kLimit.count())
                .toStdString());
    }
    QElapsedTimer timer;
    timer.start();
    copies.start(count);
    const double startupMs = double(timer.nsecsElapsed()) / 1e6;
    if (!bench::waitUntil([&] { return copies.listedByAll(copies.last()); }, kLimit)) {
        throw std::runtime_error(
            u"the copy started last was listed by only %1 of the %2 others after %3 s"_s
                .arg(copies.listers(copies.last()))
                .arg(count - 1)
                .arg(kLimit.count())
                .toStdString());
    }
    return {startupMs, double(timer.nsecsElapsed()) / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::isolatedOrRefuse(argv[0])) return 2;
    QApplication app(argc, argv);
    try {
        for (const int count : {2, 20}) {
            const Timing timing = timeLastCopy(count);
            std::printf(
                "%2d copies: the copy started last is listed by every other copy (%d) after %8.1f "
                "ms "
                "(its own start took %6.1f ms of it)\n",
                count, count - 1, timing.listedMs, timing.startupMs);
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_peers: %s\n", error.what());
        return 1;
    }
    return 0;
}
