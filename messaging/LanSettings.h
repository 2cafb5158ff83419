#pragma once

#include <QString>

#include "platform/lan/LanTypes.h"

class QSettings;

// How this copy joins the LAN, from the [LAN] section of Vestrel.ini:
//   PairingCode     the passphrase every copy must share to pair, as the user wrote it (see
//                   iniValueAsWritten), not empty, at most 64 characters (default 4821)
//   DiscoveryPort   the UDP port of discovery (default 27190)
//   Broadcast       comma-separated broadcast addresses (default: every interface that is up)
//   DiscoveryTime   milliseconds a search collects answers (default 1500)
struct LanSettings {
    QString pairingCode;
    LanConfig config;
};

// The folder under the root folder where payloads arrive.
QString lanSpoolFolder(const QString& rootPath);

// Throws AppError naming the key for a value it cannot take.
LanSettings readLanSettings(const QSettings& settings, const QString& rootPath);
