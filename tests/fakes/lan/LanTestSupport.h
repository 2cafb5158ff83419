#pragma once

#include <QString>
#include <QStringList>
#include <QtTest/QTest>

#include "platform/lan/LanNetwork.h"
#include "platform/lan/LanTypes.h"

// Skips the current test unless loopback is the only interface that is up, so that no test ever
// broadcasts onto a real network.
#define LAN_SKIP_UNLESS_ISOLATED()                                                            \
    do {                                                                                      \
        if (!onlyLoopbackIsUp())                                                              \
            QSKIP(                                                                            \
                "A network interface other than loopback is up: LAN tests run only isolated " \
                "(scripts/isolated ctest ...).");                                             \
    } while (false)

namespace lantest {

// A UDP port free on this host right now, to give one test its own discovery port.
quint16 freeUdpPort();

// Loopback only (127.255.255.255, listening on 127.0.0.1), short times, the given discovery port
// and spool folder.
LanConfig loopbackConfig(quint16 discoveryPort, const QString& spoolFolder = {});

// The body of a Challenge a forged answerer sends as manager `managerId`: asks for the code, XChaCha.
QByteArray challengeAs(const QString& managerId);

// Every file below folder, at any depth (spools keep payloads in subfolders).
QStringList filesUnder(const QString& folder);

}  // namespace lantest
