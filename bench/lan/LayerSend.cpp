#include "bench/lan/LayerSend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanManager.h"
#include "tests/fakes/lan/LanTestSupport.h"

using namespace Qt::StringLiterals;

namespace bench {

namespace {
const QString Code = u"bench passphrase"_s;
}  // namespace

LayerSender::LayerSender(const QString& receiverPath, const QString& folder) {
    const quint16 port = lantest::freeUdpPort();
    startProcess(m_receiver, receiverPath, {u"lan"_s, QString::number(port), Code, folder});
    nextLine(m_receiver);  // ready

    LanConfig config;
    config.discoveryPort = port;
    config.broadcastAddresses = {QHostAddress(u"127.255.255.255"_s)};
    config.listenAddress = QHostAddress::LocalHost;
    m_manager = std::make_unique<LanManager>(config);
    LanManager& manager = *m_manager;
    manager.setText(u"BenchManager"_s);
    manager.setPassword(Code);
    QObject::connect(&manager, &LanManager::requestManagerPassword, &manager,
                     [](const QString&, QString& password) { password = Code; });
    QObject::connect(&manager, &LanManager::endManagersDiscovery, &manager,
                     [&manager](const QList<LanRemoteManager>& managers) {
                         for (const LanRemoteManager& remote : managers) manager.pairManager(remote);
                     });
    m_profile = std::make_unique<LanAppProfile>(manager);
    m_profile->setText(u"Bench sender"_s);
    m_profile->setGroup(u"a"_s);
    m_profile->setEnabled(true);
    manager.setEnabled(true);
    manager.discoverManagers();
    QElapsedTimer waited;
    waited.start();
    while (manager.remoteProfiles().isEmpty() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (manager.remoteProfiles().isEmpty()) fail(u"the layer's receiver was not found"_s);
    m_target = manager.remoteProfiles().front();
    if (!m_profile->connectTo(m_target)) fail(u"cannot connect to the layer's receiver"_s);
}

LayerSender::~LayerSender() {
    m_profile.reset();
    m_manager.reset();
    m_receiver.closeWriteChannel();
    m_receiver.waitForFinished();
}

Timing LayerSender::send(const QString& source, qint64 size) {
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) fail(u"cannot read the source"_s);
    QElapsedTimer timer;
    timer.start();
    if (!m_profile->sendStream(m_target, u"File bench.bin - bench"_s, file)) fail(u"the layer's send failed"_s);
    const QList<QByteArray> report = nextLine(m_receiver);  // kept by the receiving copy
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (report.value(1).toLongLong() != size) fail(u"the layer's receiver kept another size"_s);
    return {seconds, report.value(2).toLongLong()};
}

}  // namespace bench
