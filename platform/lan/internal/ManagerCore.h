#pragma once

#include <QEventLoop>
#include <QHash>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/lan/LanTypes.h"
#include "platform/lan/internal/EngineTypes.h"
#include "platform/lan/internal/Wire.h"

class LanManager;
class LanAppProfile;
class QIODevice;

namespace lan {

class LanEngine;

// The user-interface side of a manager: runs the network thread, turns operations into
// requests to it and waits for the answers, keeps the paired managers and open connections,
// and hands events to the program one at a time, never inside one of its own operations.
class ManagerCore : public QObject {
    Q_OBJECT
public:
    // Tries again of one background pairing, by the last failure: refused for now (the other
    // side said when), or lost on its way.
    static constexpr int MaxRetriesForNow = 20;
    static constexpr int MaxRetriesLost = 5;

    ManagerCore(LanManager& owner, const LanConfig& config);
    ~ManagerCore() override;

    SharedState& state() { return *m_state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    void discover();
    bool pair(const LanRemoteManager& manager);
    void pairInBackground(const LanRemoteManager& manager);
    void unpair(const QString& managerId);
    QList<LanRemoteManager> pairedManagers() const;
    QList<LanRemoteProfile> remoteProfiles() const;

    void addProfile(LanAppProfile& profile);
    void removeProfile(LanAppProfile& profile);
    void profileChanged(const LanAppProfile& profile);
    bool connectProfile(const LanAppProfile& local, const LanRemoteProfile& remote);
    void disconnectProfile(const LanAppProfile& local, const LanRemoteProfile& remote);
    LanSendResult send(const LanAppProfile& local, const LanRemoteProfile& remote,
              const QString& description, QIODevice& stream);

private:
    // Local profile, remote manager, remote profile.
    using ConnectionKey = std::tuple<QString, QString, QString>;
    struct Paired {
        LanRemoteManager manager;
        QList<LanRemoteProfile> profiles;
    };
    class BusyScope;
    struct PairingRetry {
        int failures = 0;     // in a row
        quint64 request = 0;  // the last that failed
        bool lastChance = false;  // started again by an announcement: one try only
    };

    void toEngine(std::function<void(LanEngine&)> call);
    void inEngine(const std::function<void(LanEngine&)>& call);  // waits until it has run
    // Sends a request to the network thread and waits for its answer; requestId gets its id.
    EngineReply request(const std::function<void(LanEngine&, quint64)>& call,
                        quint64* requestId = nullptr);
    bool waitFor(QEventLoop& loop, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout);
    void requireEnabled() const;

    const Paired* findPaired(const QString& managerId) const;
    void storePaired(const LanRemoteManager& manager, const QList<LanRemoteProfile>& profiles);
    void closeConnections(const std::function<bool(const ConnectionKey&)>& which);
    void dropConnection(quint64 connection);

    // The reusable buffer for a send's chunk number `chunk`.
    std::shared_ptr<wire::FrameBuffer>& sendBuffer(quint64 chunk);

    void onManagerGone(const QString& managerId);
    void onManagerAppeared(const LanRemoteManager& manager);
    // Only with a manager discovery still holds, at the address it is heard at now.
    void startBackgroundPairing(const LanRemoteManager& manager);
    bool backgroundPairingUnderWay(const QString& managerId) const;
    void onBackgroundPairing(quint64 request, const EngineReply& reply);
    void onAnnouncedAgain(const LanRemoteManager& manager);
    void onConnectionClosed(quint64 connection);
    void onPasswordNeeded(quint64 question, const QString& managerId);
    void deliverResource(const ReceivedResource& received);
    LanAppProfile* enabledProfile(const QString& profileId) const;

    void queueEvent(std::function<void()> event);
    void queueProfilesEvent();
    void scheduleDelivery();
    void deliverEvents();

    LanManager& m_owner;
    const LanConfig m_config;
    std::shared_ptr<SharedState> m_state;
    QThread m_thread;
    LanEngine* m_engine;
    std::unique_ptr<QTemporaryDir> m_spool;
    bool m_enabled = false;

    QList<Paired> m_paired;  // in pairing order
    QList<LanAppProfile*> m_profiles;
    std::map<ConnectionKey, quint64> m_connections;
    std::vector<std::shared_ptr<wire::FrameBuffer>> m_sendBuffers;
    QHash<quint64, LanRemoteManager> m_backgroundPairings;  // by request id
    QHash<QString, PairingRetry> m_pairingRetries;  // failed background pairings, by manager id
    QHash<QString, LanRemoteManager> m_appeared;  // heard first, event pending, by manager id
    quint64 m_nextRequest = 0;

    int m_busy = 0;
    bool m_delivering = false;
    bool m_deliveryScheduled = false;
    bool m_profilesEventQueued = false;
    std::deque<std::function<void()>> m_events;
};

}  // namespace lan
