#include "tests/fakes/lan/LanTestSupport.h"

#include <QCborMap>
#include <QDirIterator>
#include <QUdpSocket>

#include "platform/lan/internal/FrameCipher.h"
#include "platform/lan/internal/Pake.h"
#include "platform/lan/internal/Wire.h"

namespace lantest {

using namespace std::chrono_literals;

QByteArray challengeAs(const QString& managerId) {
    return QCborMap{{QStringLiteral("version"), lan::wire::ProtocolVersion},
                    {QStringLiteral("id"), managerId},
                    {QStringLiteral("text"), QStringLiteral("TestManager")},
                    {QStringLiteral("nonce"), lan::pake::randomBytes(lan::wire::NonceBytes)},
                    {QStringLiteral("auth"), true},
                    {QStringLiteral("cipher"), lan::cipherName(lan::CipherKind::XChaCha20Poly1305)}}
        .toCborValue()
        .toCbor();
}

quint16 freeUdpPort() {
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0)) return 0;
    return socket.localPort();
}

LanConfig loopbackConfig(quint16 discoveryPort, const QString& spoolFolder) {
    LanConfig config;
    config.discoveryPort = discoveryPort;
    config.broadcastAddresses = {QHostAddress(QStringLiteral("127.255.255.255"))};
    config.listenAddress = QHostAddress::LocalHost;
    config.spoolFolder = spoolFolder;
    config.discoveryTime = 300ms;
    config.announceInterval = 200ms;
    config.peerTimeout = 1200ms;
    config.connectTimeout = 2000ms;
    config.pairingRetryWait = 50ms;
    config.idleTimeout = 1500ms;
    return config;
}

QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(it.next());
    return files;
}

}  // namespace lantest
