#pragma once

#include <QProcess>
#include <QString>
#include <memory>

#include "bench/PlainCopy.h"
#include "platform/lan/LanTypes.h"

class LanAppProfile;
class LanManager;

namespace bench {

// The LAN layer alone: a manager and profile in this process, paired and connected to a
// receiving copy of the layer in another (lan_receiver lan, spooling into `folder` and keeping
// every payload by a rename), over loopback with a discovery port of its own.
class LayerSender {
public:
    LayerSender(const QString& receiverPath, const QString& folder);
    ~LayerSender();
    LayerSender(const LayerSender&) = delete;
    LayerSender& operator=(const LayerSender&) = delete;

    // Sends `source` (of `size` bytes) through the protected channel: the seconds from the
    // first byte read until the receiver kept it, and the receiver's peak memory growth.
    Timing send(const QString& source, qint64 size);

private:
    QProcess m_receiver;
    std::unique_ptr<LanManager> m_manager;
    std::unique_ptr<LanAppProfile> m_profile;
    LanRemoteProfile m_target;
};

}  // namespace bench
