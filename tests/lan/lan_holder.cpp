// A receiving copy in a process of its own that never lets go of what it receives: its window
// takes the payload and then hangs in the handler, as a window held by a dialog would, until the
// test kills or stops it.
//   lan_holder DISCOVERY_PORT CODE SPOOL_FOLDER
// Prints "ready" once enabled, and "holding SIZE" when a payload arrived.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanManager.h"
#include "platform/lan/LanResource.h"
#include "tests/fakes/lan/LanTestSupport.h"

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: lan_holder DISCOVERY_PORT CODE SPOOL_FOLDER\n");
        return 2;
    }
    LanManager manager(lantest::loopbackConfig(quint16(args[1].toUInt()), args[3]));
    manager.setText(u"TestManager"_s);
    manager.setPassword(args[2]);
    LanAppProfile profile(manager);
    profile.setText(u"Peer 1:Holder"_s);
    profile.setGroup(u"a"_s);
    profile.setEnabled(true);
    QObject::connect(&profile, &LanAppProfile::resourceReceived, &profile, [](const LanResource& resource) {
        std::printf("holding %lld\n", static_cast<long long>(resource.size()));
        std::fflush(stdout);
        for (;;) ::pause();
    });
    manager.setEnabled(true);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
