#include "messaging/LanSettings.h"

#include <QSettings>

#include "app/AppError.h"
#include "app/IniNumber.h"
#include "platform/lan/LanManager.h"
#include "platform/settings/IniSettings.h"

namespace {

const QString kDefaultPairingCode = QStringLiteral("4821");

int readNumber(const QSettings& settings, const QString& key, int fallback, int low, int high) {
    return iniNumber(settings, key, fallback, low, high, QStringLiteral("a whole number"));
}

// The code as the user wrote it: QSettings would make a list of a passphrase with commas, and
// read escapes and types into it.
QString readPairingCode(const QSettings& settings) {
    const QString key = QStringLiteral("LAN/PairingCode");
    std::optional<QString> written;
    try {
        written = iniValueAsWritten(settings.fileName(), QStringLiteral("LAN"), QStringLiteral("PairingCode"));
    } catch (const IniSettingsError& e) {
        throw AppError(QStringLiteral("Vestrel.ini: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!written) return kDefaultPairingCode;
    // Lines that read the same give the same code, however the editor composed the letters.
    const QString code = written->normalized(QString::NormalizationForm_C);
    if (code.trimmed().isEmpty()) {
        throw AppError(QStringLiteral("Vestrel.ini: %1 is empty: every copy that is to pair needs the same code").arg(key));
    }
    if (LanManager::passwordCharacters(code) > LanManager::MaxPasswordCharacters) {
        throw AppError(QStringLiteral("Vestrel.ini: %1 must be at most %2 characters long")
                           .arg(key)
                           .arg(LanManager::MaxPasswordCharacters));
    }
    return code;
}

}  // namespace

QString lanSpoolFolder(const QString& rootPath) { return rootPath + QStringLiteral("/.incoming"); }

LanSettings readLanSettings(const QSettings& settings, const QString& rootPath) {
    LanSettings lan;
    lan.pairingCode = readPairingCode(settings);
    lan.config.discoveryPort = static_cast<quint16>(
        readNumber(settings, QStringLiteral("LAN/DiscoveryPort"), lan.config.discoveryPort, 1, 65535));
    lan.config.discoveryTime = std::chrono::milliseconds(readNumber(
        settings, QStringLiteral("LAN/DiscoveryTime"), int(lan.config.discoveryTime.count()), 100, 60000));
    // QSettings reads a comma-separated value as a list.
    for (const QString& address : settings.value(QStringLiteral("LAN/Broadcast")).toStringList()) {
        const QHostAddress host(address.trimmed());
        if (host.isNull()) {
            throw AppError(QStringLiteral("Vestrel.ini: LAN/Broadcast holds \"%1\", which is not an address").arg(address));
        }
        lan.config.broadcastAddresses.append(host);
    }
    // Payloads arrive in the root folder's file system, so that keeping one is a rename.
    lan.config.spoolFolder = lanSpoolFolder(rootPath);
    return lan;
}
