#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <memory>

#include "platform/lan/LanTypes.h"
#include "platform/lan/internal/SharedState.h"

namespace lan {

class CallThrottle;
class CipherWorkers;
class CodeThrottle;

// What every part of the network thread needs to know about its manager.
struct EngineContext {
    LanConfig config;
    std::shared_ptr<SharedState> state;
    quint16 tcpPort = 0;  // where this manager accepts connections
    QString spoolFolder;  // where received payloads are written
    CipherWorkers* workers = nullptr;
    CodeThrottle* throttle = nullptr;  // failed proofs of the pairing code by source address
    CallThrottle* calls = nullptr;     // the same for the managers this one calls
};

// The answer to one request of the user-interface side.
struct EngineReply {
    bool ok = false;
    QString error;                     // why it failed
    LanRemoteManager manager;          // pairing: the manager as it introduced itself
    QList<LanRemoteProfile> profiles;  // pairing: its profiles
    bool refused = false;              // a resource: the receiver answered that it did not keep it
    std::chrono::milliseconds retryAfter{0};  // refused for now: when to try again
    // Lost on the way (unreachable, closed or reset, no answer in time): a new try may work.
    bool lost = false;

    static EngineReply failure(const QString& reason) { return {false, reason, {}, {}}; }
    static EngineReply refusal(const QString& reason) { return {false, reason, {}, {}, true}; }
};

// A payload received whole and spooled to a file, on its way to the user-interface side.
struct ReceivedResource {
    QString profileId;  // the local profile it was sent to
    LanRemoteProfile sender;
    QString description;
    QString filePath;
    quint64 verdict = 0;  // names it when the program's verdict goes back to the sender
};

}  // namespace lan
