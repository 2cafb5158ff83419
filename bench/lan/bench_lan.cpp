// Times the LAN layer on loopback: how long after a manager starts every other manager lists
// its profile (with 2, 20 and 100 managers in this process, default timings, pairing in the
// background as the program does). The throughput
// between two processes is bench_lan_transfer's. Runs only where loopback is the only interface
// up (scripts/isolated).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanError.h"
#include "platform/lan/LanManager.h"
#include "platform/lan/LanNetwork.h"
#include "tests/fakes/lan/LanTestSupport.h"

using namespace Qt::StringLiterals;

namespace {

const QString Code = u"1234"_s;

// A manager with one profile that pairs like a program: with every manager of its own text.
struct Member {
    explicit Member(const LanConfig& config, int number) : manager(config), profile(manager) {
        manager.setText(u"BenchManager"_s);
        manager.setPassword(Code);
        profile.setText(u"Bench %1"_s.arg(number));
        profile.setGroup(u"a"_s);
        profile.setEnabled(true);
        QObject::connect(&manager, &LanManager::requestManagerPassword, &manager,
                         [](const QString&, QString& password) { password = Code; });
        QObject::connect(&manager, &LanManager::endManagersDiscovery, &manager,
                         [this](const QList<LanRemoteManager>& managers) {
                             for (const LanRemoteManager& remote : managers) {
                                 if (remote.text == manager.text()) {
                                     manager.pairManagerInBackground(remote);
                                 }
                             }
                         });
        manager.setEnabled(true);
        manager.discoverManagers();
    }

    bool lists(const Member& other) const {
        for (const LanRemoteProfile& remote : manager.remoteProfiles()) {
            if (remote.profileId == other.profile.identifier()) return true;
        }
        return false;
    }

    LanManager manager;
    LanAppProfile profile;
};

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The default timings, on loopback only.
LanConfig loopbackConfig() {
    LanConfig config;
    config.discoveryPort = lantest::freeUdpPort();
    config.broadcastAddresses = {QHostAddress(u"127.255.255.255"_s)};
    config.listenAddress = QHostAddress::LocalHost;
    return config;
}

// Milliseconds from the start of the last of `count` managers until all others list it.
double listedAfterStart(int count) {
    const LanConfig config = loopbackConfig();
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i + 1 < count; ++i) members.push_back(std::make_unique<Member>(config, i));
    const auto allListed = [&](const Member& newcomer) {
        for (const auto& member : members) {
            if (member.get() != &newcomer && !member->lists(newcomer)) return false;
        }
        return true;
    };
    // 99 copies of one host pairing with each other at once take a while; not measured.
    for (const auto& member : members) {
        if (!waitUntil([&] { return allListed(*member); }, 60000)) return -1;
    }
    QElapsedTimer timer;
    timer.start();
    members.push_back(std::make_unique<Member>(config, count));
    if (!waitUntil([&] { return allListed(*members.back()); }, 20000)) return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!onlyLoopbackIsUp()) {
        std::fprintf(stderr, "bench_lan broadcasts: run it isolated (scripts/isolated).\n");
        return 1;
    }
    try {
        for (int count : {2, 20, 100}) {
            const double ms = listedAfterStart(count);
            if (ms < 0) {
                std::fprintf(stderr, "%d managers: not all listed the newcomer\n", count);
                return 1;
            }
            std::printf("%3d managers in-process: newcomer listed by all others after %8.1f ms\n",
                        count, ms);
        }
    } catch (const LanError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
