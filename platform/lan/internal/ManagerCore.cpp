/*
 * Runs a LanEngine on a thread of its own and lets the caller's thread drive it in three ways:
 * queued calls with no answer (toEngine), blocking calls (inEngine), and numbered requests waited
 * for in a nested event loop (request). The engine's signals come back as queued calls on this
 * object's thread, where they update the paired managers, the open connections keyed by local
 * profile, manager id and remote profile, and the retry state of background pairings. What the
 * program must hear is not emitted at once but queued in m_events and sent by deliverEvents, which
 * holds back while any wait is running (BusyScope) or events are already being sent. Sending
 * streams the caller's data in batches, with a bounded number of chunks on their way, through a
 * ring of reused buffers.
 */
#include "platform/lan/internal/ManagerCore.h"

#include <QDir>
#include <QIODevice>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanError.h"
#include "platform/lan/LanManager.h"
#include "platform/lan/LanResource.h"
#include "platform/lan/internal/LanEngine.h"
#include "platform/lan/internal/Wire.h"
#include "platform/ui/UserInput.h"

namespace lan {

using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {
// What a send reads from the caller's stream at once, and how many such pieces may be on their
// way to the network before it waits.
constexpr qint64 ChunkSize = wire::MaxFrameBody;
// Also the size of the ring of send buffers, so a buffer comes round again only after this many
// later chunks.
constexpr int MaxChunksInFlight = 16;
// A send waits once one more batch would pass MaxChunksInFlight: with 16 and 4, it goes on while
// at most 12 chunks are on their way.
constexpr int ChunksPerBatch = 4;
// Managers heard for the first time whose events wait for the program.
constexpr qsizetype MaxPendingAppearances = 1024;
}  // namespace

// Marks an operation that waits for the network thread: events for the program are held back
// until the outermost one ends.
class ManagerCore::BusyScope {
public:
    // Nests: only the outermost scope's end, with the count back at zero, starts the delivery of
    // events queued meanwhile.
    explicit BusyScope(ManagerCore& core) : m_core(core) { ++m_core.m_busy; }
    ~BusyScope() {
        if (--m_core.m_busy == 0 && !m_core.m_events.empty()) m_core.scheduleDelivery();
    }

private:
    ManagerCore& m_core;
};

// Each core gets a fresh random manager id. The engine lives on m_thread, so every connection
// below runs its slot later on this object's thread, never inside the engine's code.
ManagerCore::ManagerCore(LanManager& owner, const LanConfig& config)
    : m_owner(owner),
      m_config(config),
      m_state(std::make_shared<SharedState>(QUuid::createUuid().toString(QUuid::WithoutBraces))),
      m_engine(new LanEngine(config, m_state)) {
    m_thread.setObjectName(u"LanManager"_s);
    m_engine->moveToThread(&m_thread);
    connect(m_engine, &LanEngine::searchFinished, this,
            [this](const QList<LanRemoteManager>& managers) {
                queueEvent([this, managers] { emit m_owner.endManagersDiscovery(managers); });
            });
    connect(m_engine, &LanEngine::managerAppeared, this, &ManagerCore::onManagerAppeared);
    // Every request's answer comes here; answers to requests that are no background pairing find
    // nothing in m_backgroundPairings and are dropped there.
    connect(m_engine, &LanEngine::requestFinished, this, &ManagerCore::onBackgroundPairing);
    connect(m_engine, &LanEngine::managerGone, this, &ManagerCore::onManagerGone);
    connect(m_engine, &LanEngine::announcedAgain, this, &ManagerCore::onAnnouncedAgain);
    connect(m_engine, &LanEngine::managerMoved, this, [this](const EngineReply& reply) {
        // Only refreshes a manager already paired; a move reported for an unknown manager or while
        // disabled is ignored.
        if (!m_enabled || !findPaired(reply.manager.id)) return;
        storePaired(reply.manager, reply.profiles);
        queueProfilesEvent();
    });
    connect(m_engine, &LanEngine::connectionClosed, this, &ManagerCore::onConnectionClosed);
    connect(m_engine, &LanEngine::passwordNeeded, this, &ManagerCore::onPasswordNeeded);
    connect(m_engine, &LanEngine::codeRefused, this, [this](const QHostAddress& address) {
        queueEvent([this, address] { emit m_owner.pairingCodeRefused(address.toString()); });
    });
    connect(m_engine, &LanEngine::resourceArrived, this, [this](const ReceivedResource& received) {
        queueEvent([this, received] { deliverResource(received); });
    });
    connect(m_engine, &LanEngine::resourceRefused, this,
            [this](const ReceivedResource& refused, const QString& reason) {
                queueEvent([this, refused, reason] {
                    if (LanAppProfile* profile = enabledProfile(refused.profileId)) {
                        emit profile->resourceRefused(refused.sender, refused.description, reason);
                    }
                });
            });
    // Started only after every connection is made, so no signal of the engine can come before its
    // slot is connected.
    m_thread.start();
}

ManagerCore::~ManagerCore() {
    // The engine stops while its thread still runs, since the blocking call needs that thread's
    // event loop.
    if (m_enabled) inEngine([](LanEngine& engine) { engine.stop(); });
    // Deleted on its own thread as that thread finishes.
    m_engine->deleteLater();
    // Waiting for the thread to finish means nothing of the engine still runs once this object's
    // members go.
    m_thread.quit();
    m_thread.wait();
}

// Returns at once; the call is moved into the queued lambda, so it outlives the caller's copy and
// runs on the engine's thread.
void ManagerCore::toEngine(std::function<void(LanEngine&)> call) {
    QMetaObject::invokeMethod(
        m_engine, [engine = m_engine, call = std::move(call)] { call(*engine); },
        Qt::QueuedConnection);
}

// Blocks until the call has run on the engine's thread, which is why the call may be captured by
// reference; calling this from the engine's own thread would never return.
void ManagerCore::inEngine(const std::function<void(LanEngine&)>& call) {
    QMetaObject::invokeMethod(
        m_engine, [this, &call] { call(*m_engine); }, Qt::BlockingQueuedConnection);
}

// Request ids come from the same counter as background pairings, so every answer names exactly one
// caller. The listener hangs on the local loop and goes with it when this returns.
EngineReply ManagerCore::request(const std::function<void(LanEngine&, quint64)>& call,
                                 quint64* requestId) {
    const quint64 id = ++m_nextRequest;
    if (requestId) *requestId = id;
    std::optional<EngineReply> reply;
    QEventLoop loop;
    connect(m_engine, &LanEngine::requestFinished, &loop,
            [&](quint64 finished, const EngineReply& answer) {
                if (finished != id) return;
                reply = answer;
                loop.quit();
            });
    toEngine([call, id](LanEngine& engine) { call(engine, id); });
    // The network thread answers every request within its own limits; this only guards
    // against waiting forever.
    const milliseconds backstop = m_config.connectTimeout + 2 * m_config.idleTimeout;
    if (!waitFor(
            loop, [&] { return reply.has_value(); }, backstop)) {
        // For an open request the id already names the connection, so closing it there ends
        // whatever came of the late handshake.
        toEngine([id](LanEngine& engine) { engine.close(id); });
        return EngineReply::failure(u"the network thread did not answer"_s);
    }
    return *reply;
}

// Loops because a quit from any other listener on the same loop, such as an accepted chunk,
// returns from exec before the condition holds; the single-shot timer ends it after timeout.
bool ManagerCore::waitFor(QEventLoop& loop, const std::function<bool()>& done,
                          milliseconds timeout) {
    BusyScope busy(*this);
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeout);
    const DroppingUserInput dropped;
    while (!done() && limit.isActive()) loop.exec();
    // Checked once more, so an answer that came just as the timer fired still counts.
    return done();
}

void ManagerCore::requireEnabled() const {
    if (!m_enabled) throw LanError(u"The LAN manager is not enabled."_s);
}

// Disabling stops the engine before forgetting pairings and connections; engine signals still on
// their way then find m_enabled false.
void ManagerCore::setEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    if (!enabled) {
        inEngine([](LanEngine& engine) { engine.stop(); });
        m_enabled = false;
        m_paired.clear();
        m_backgroundPairings.clear();
        m_pairingRetries.clear();
        m_appeared.clear();
        m_connections.clear();
        return;
    }
    // The spool folder is made once and kept over later enables; QTemporaryDir fills in the XXXXXX
    // part.
    if (!m_spool) {
        const QString parent =
            m_config.spoolFolder.isEmpty() ? QDir::tempPath() : m_config.spoolFolder;
        auto spool = std::make_unique<QTemporaryDir>(QDir(parent).filePath(u"lan-spool-XXXXXX"_s));
        if (!spool->isValid()) {
            throw LanError(u"No folder for received data can be made in %1: %2"_s.arg(
                QDir::toNativeSeparators(parent), spool->errorString()));
        }
        m_spool = std::move(spool);
    }
    QString error;
    inEngine([&](LanEngine& engine) { error = engine.start(m_spool->path()); });
    // m_enabled stays false when the engine could not start, so a failed enable can be tried
    // again.
    if (!error.isEmpty()) throw LanError(error);
    m_enabled = true;
}

void ManagerCore::discover() {
    requireEnabled();
    toEngine([](LanEngine& engine) { engine.search(); });
}

bool ManagerCore::pair(const LanRemoteManager& manager) {
    requireEnabled();
    // Pairing with this manager itself fails at once, without the network.
    if (manager.id == m_state->managerId()) return false;
    const EngineReply reply =
        request([manager](LanEngine& engine, quint64 id) { engine.pair(id, manager); });
    // Checked again because setEnabled(false) may have run inside the wait.
    if (!reply.ok || !m_enabled) return false;
    storePaired(reply.manager, reply.profiles);
    queueProfilesEvent();
    return true;
}

void ManagerCore::pairInBackground(const LanRemoteManager& manager) {
    requireEnabled();
    if (manager.id == m_state->managerId()) return;
    startBackgroundPairing(manager);
}

bool ManagerCore::backgroundPairingUnderWay(const QString& managerId) const {
    return std::any_of(m_backgroundPairings.cbegin(), m_backgroundPairings.cend(),
                       [&](const LanRemoteManager& pairing) { return pairing.id == managerId; });
}

// At most one background pairing per manager is under way; a second call while one runs does
// nothing.
void ManagerCore::startBackgroundPairing(const LanRemoteManager& manager) {
    if (backgroundPairingUnderWay(manager.id)) return;
    const quint64 id = ++m_nextRequest;
    m_backgroundPairings.insert(id, manager);
    toEngine([managerId = manager.id, id](LanEngine& engine) {
        engine.pairInBackground(id, managerId);
    });
}

// A default manager with an empty id comes back when the request was no background pairing, and
// such answers are ignored.
void ManagerCore::onBackgroundPairing(quint64 request, const EngineReply& reply) {
    const LanRemoteManager manager = m_backgroundPairings.take(request);
    if (manager.id.isEmpty() || !m_enabled) return;
    if (reply.ok) {
        m_pairingRetries.remove(manager.id);
        storePaired(reply.manager, reply.profiles);
        queueProfilesEvent();
        return;
    }
    // Refused for now (the other side is busy, e.g. with pairings from this host), or lost on
    // its way (unreachable, closed, no answer in time, as under load): tried again a bounded
    // number of times. Never after a wrong code or a refusal for good, nor once paired.
    const bool forNow = reply.retryAfter.count() > 0;
    PairingRetry& retry = m_pairingRetries[manager.id];
    // Remembered only for failures worth another try, and dropped once the manager is paired.
    if ((!forNow && !reply.lost) || findPaired(manager.id)) {
        m_pairingRetries.remove(manager.id);
        return;
    }
    // A try started by a new announcement gets no further tries. Otherwise the count decides: with
    // MaxRetriesLost of 3, the fourth failure in a row gives up.
    if (retry.lastChance || ++retry.failures > (forNow ? MaxRetriesForNow : MaxRetriesLost)) {
        // Given up for now: a stranger may have held every place meanwhile. The manager's next
        // announcement starts one try more, so it is listed once the way is clear.
        m_pairingRetries.remove(manager.id);
        toEngine([id = manager.id](LanEngine& engine) { engine.pairAtNextAnnouncement(id); });
        return;
    }
    // Ties the timer below to this failure, so a stale timer from an earlier one does nothing.
    retry.request = request;
    // A little longer after each failure in a row, and spread at random around it, so that the
    // copies that failed together do not all come back at once.
    const qint64 stated = forNow ? reply.retryAfter.count() : m_config.pairingRetryWait.count();
    // Grows by a quarter of the stated wait per failure: stated 1000 ms after the first failure
    // gives base 1250, so a wait between 625 and 1875 ms.
    const qint64 base = stated * (4 + retry.failures) / 4;
    const milliseconds wait(base / 2 + QRandomGenerator::global()->bounded(base + 1));
    QTimer::singleShot(wait, this, [this, manager, request] {
        // Disabled, gone or failed again meanwhile: not this one.
        const auto found = m_pairingRetries.constFind(manager.id);
        if (!m_enabled || found == m_pairingRetries.constEnd() || found->request != request) return;
        if (findPaired(manager.id)) {  // paired meanwhile, e.g. by the program itself
            m_pairingRetries.erase(found);
            return;
        }
        startBackgroundPairing(manager);
    });
}

// Sets lastChance before starting, so a failure of this one try gives up again at once instead of
// counting retries.
void ManagerCore::onAnnouncedAgain(const LanRemoteManager& manager) {
    if (!m_enabled || findPaired(manager.id) || backgroundPairingUnderWay(manager.id)) return;
    m_pairingRetries[manager.id].lastChance = true;
    startBackgroundPairing(manager);
}

// A manager heard again before its event was sent only replaces the data that event will carry.
void ManagerCore::onManagerAppeared(const LanRemoteManager& manager) {
    // One pending event per manager, the latest; a bounded number of managers.
    const bool pending = m_appeared.contains(manager.id);
    // Past MaxPendingAppearances new managers are dropped until events are sent, while those
    // already pending still update.
    if (!pending && m_appeared.size() >= MaxPendingAppearances) return;
    m_appeared.insert(manager.id, manager);
    if (pending) return;
    queueEvent([this, id = manager.id] {
        const auto found = m_appeared.constFind(id);
        if (found == m_appeared.constEnd()) return;  // gone meanwhile
        const LanRemoteManager latest = *found;
        m_appeared.erase(found);
        emit m_owner.endManagersDiscovery({latest});
    });
}

void ManagerCore::unpair(const QString& managerId) {
    // Works while disabled too; only the engine is not told then.
    m_paired.removeIf([&](const Paired& paired) { return paired.manager.id == managerId; });
    closeConnections([&](const ConnectionKey& key) { return std::get<1>(key) == managerId; });
    if (m_enabled) toEngine([managerId](LanEngine& engine) { engine.forget(managerId); });
}

QList<LanRemoteManager> ManagerCore::pairedManagers() const {
    QList<LanRemoteManager> managers;
    for (const Paired& paired : m_paired) managers.append(paired.manager);
    return managers;
}

// Only remote profiles whose group some enabled local profile has, in the order of the pairings.
QList<LanRemoteProfile> ManagerCore::remoteProfiles() const {
    QStringList groups;
    for (const LanAppProfile* profile : m_profiles) {
        if (profile->isEnabled()) groups.append(profile->group());
    }
    QList<LanRemoteProfile> profiles;
    for (const Paired& paired : m_paired) {
        for (const LanRemoteProfile& profile : paired.profiles) {
            if (groups.contains(profile.group)) profiles.append(profile);
        }
    }
    return profiles;
}

const ManagerCore::Paired* ManagerCore::findPaired(const QString& managerId) const {
    for (const Paired& paired : m_paired) {
        if (paired.manager.id == managerId) return &paired;
    }
    return nullptr;
}

// Replaces the entry of a manager already paired in place, keeping the list's order; otherwise
// appends.
void ManagerCore::storePaired(const LanRemoteManager& manager,
                              const QList<LanRemoteProfile>& profiles) {
    for (Paired& paired : m_paired) {
        if (paired.manager.id == manager.id) {
            paired = {manager, profiles};
            return;
        }
    }
    m_paired.append({manager, profiles});
}

// Ids are gathered first because dropping a connection erases from m_connections, which would
// break the loop over it.
void ManagerCore::closeConnections(const std::function<bool(const ConnectionKey&)>& which) {
    QList<quint64> closing;
    for (const auto& [key, connection] : m_connections) {
        if (which(key)) closing.append(connection);
    }
    for (quint64 connection : closing) dropConnection(connection);
}

// Forgotten here at once, not when the engine's connectionClosed comes back; that later call then
// finds nothing.
void ManagerCore::dropConnection(quint64 connection) {
    if (m_enabled) toEngine([connection](LanEngine& engine) { engine.close(connection); });
    onConnectionClosed(connection);
}

void ManagerCore::addProfile(LanAppProfile& profile) {
    m_profiles.append(&profile);
    profileChanged(profile);
}

void ManagerCore::removeProfile(LanAppProfile& profile) {
    closeConnections(
        [&](const ConnectionKey& key) { return std::get<0>(key) == profile.identifier(); });
    m_profiles.removeAll(&profile);
    m_state->removeProfile(profile.identifier());
}

void ManagerCore::profileChanged(const LanAppProfile& profile) {
    m_state->putProfile(
        {profile.identifier(), profile.text(), profile.group(), profile.isEnabled()});
}

// A key already connected succeeds without the network. The paired manager is copied into the call
// before the wait, so the pointer is not used after the nested loop may have changed m_paired.
bool ManagerCore::connectProfile(const LanAppProfile& local, const LanRemoteProfile& remote) {
    if (!m_enabled || !local.isEnabled()) return false;
    const ConnectionKey key{local.identifier(), remote.managerId, remote.profileId};
    if (m_connections.contains(key)) return true;
    const Paired* paired = findPaired(remote.managerId);
    if (!paired) return false;
    quint64 connection = 0;  // the request's id names the connection from now on
    const EngineReply reply = request(
        [localId = local.identifier(), manager = paired->manager, remoteId = remote.profileId](
            LanEngine& engine, quint64 id) { engine.open(id, localId, manager, remoteId); },
        &connection);
    // Disabled meanwhile: the connection is not recorded even though the engine answered ok.
    if (!reply.ok || !m_enabled) return false;
    m_connections[key] = connection;
    return true;
}

void ManagerCore::disconnectProfile(const LanAppProfile& local, const LanRemoteProfile& remote) {
    const ConnectionKey key{local.identifier(), remote.managerId, remote.profileId};
    closeConnections([&](const ConnectionKey& candidate) { return candidate == key; });
}

// The engine takes begin, the chunks and end in the order they were queued. inFlight rises by each
// batch and falls with chunksAccepted; a refusal only sets a flag, which stops reading at the next
// batch.
LanSendResult ManagerCore::send(const LanAppProfile& local, const LanRemoteProfile& remote,
                       const QString& description, QIODevice& stream) {
    const auto found = m_connections.find({local.identifier(), remote.managerId, remote.profileId});
    if (found == m_connections.end()) {
        throw LanNotConnectedError(
            u"Not connected to \"%1\": connect to it before sending."_s.arg(remote.text));
    }
    if (description.toUtf8().size() > wire::MaxDescriptionBytes) {
        throw LanError(u"The description of what is sent is longer than %1 bytes."_s.arg(
            wire::MaxDescriptionBytes));
    }
    if (!stream.isReadable()) throw LanError(u"What is to be sent is not open for reading."_s);
    // A stream that can seek is sent from its start whatever its position.
    if (!stream.isSequential() && !stream.seek(0)) {
        throw LanError(
            u"What is to be sent cannot be read from its start: %1"_s.arg(stream.errorString()));
    }
    const quint64 connection = found->second;

    QEventLoop loop;
    int inFlight = 0;
    bool lost = false;
    connect(m_engine, &LanEngine::chunksAccepted, &loop, [&](quint64 id, int count) {
        if (id != connection) return;
        inFlight -= count;
        loop.quit();
    });
    connect(m_engine, &LanEngine::connectionClosed, &loop, [&](quint64 id) {
        if (id != connection) return;
        lost = true;
        loop.quit();
    });
    bool refused = false;  // early, e.g. for want of space: the rest is not read nor sent
    connect(m_engine, &LanEngine::sendRefused, &loop, [&](quint64 id) {
        if (id == connection) refused = true;
    });

    // The size is announced when it is known, so a receiver short of space refuses at once.
    const std::optional<qint64> size =
        stream.isSequential() ? std::nullopt : std::optional<qint64>(stream.size());
    // An unknown size goes as nothing: a sequential stream's length is only known at its end.
    toEngine([=](LanEngine& engine) { engine.begin(connection, description, size); });
    qint64 total = 0;
    quint64 chunk = 0;
    for (bool more = true; more && !refused;) {
        // A batch of chunks per hand-over: every hop between threads costs a wake-up.
        wire::FrameBuffers batch;
        while (more && qsizetype(batch.size()) < ChunksPerBatch) {
            // Refilled in place; the batch shares the buffer with the ring until the engine lets
            // it go.
            const std::shared_ptr<wire::FrameBuffer>& buffer = sendBuffer(chunk);
            const qint64 read = stream.read(buffer->body(), ChunkSize);
            if (read < 0) {
                // The resource already begun is ended on the engine's side before the error
                // reaches the caller.
                toEngine([=](LanEngine& engine) { engine.abortResource(connection); });
                throw LanError(
                    u"What is to be sent could not be read: %1"_s.arg(stream.errorString()));
            }
            // A read of zero is the stream's end, and ends the send after this batch.
            more = read > 0;
            if (!more) break;
            buffer->setFrame(wire::FrameType::Chunk, read);
            batch.push_back(buffer);
            total += read;
            ++chunk;
        }
        if (batch.empty()) break;
        inFlight += int(batch.size());
        toEngine([=, batch = std::move(batch)](LanEngine& engine) {
            engine.sendChunks(connection, batch);
        });
        // Example with 16 and 4: after four batches inFlight is 16, so the send waits until
        // accepted chunks bring it to 12 or below.
        if (inFlight + ChunksPerBatch <= MaxChunksInFlight) continue;
        const bool settled = waitFor(
            loop, [&] { return lost || inFlight + ChunksPerBatch <= MaxChunksInFlight; },
            m_config.idleTimeout * 2);
        // Lost connections are already gone from m_connections by then, through
        // onConnectionClosed.
        if (lost) return {false, false, u"the connection was lost"_s};
        if (!settled) {
            dropConnection(connection);
            return {false, false, u"the receiver stopped taking data"_s};
        }
    }
    // A refusal reported early still ends here, with the real number of bytes read, and its answer
    // carries the refusal.
    const EngineReply reply =
        request([=](LanEngine& engine, quint64 id) { engine.end(id, connection, total); });
    return {reply.ok, reply.refused, reply.error};
}

// Chunk n takes slot n % MaxChunksInFlight; the reference stays valid until m_sendBuffers is
// resized, which happens only once.
std::shared_ptr<wire::FrameBuffer>& ManagerCore::sendBuffer(quint64 chunk) {
    if (m_sendBuffers.empty()) m_sendBuffers.resize(MaxChunksInFlight);
    std::shared_ptr<wire::FrameBuffer>& buffer = m_sendBuffers[chunk % MaxChunksInFlight];
    // Chunks are taken in order, so this one's earlier use is over, unless it belonged to a
    // connection that broke with frames still on their way: then it gets a fresh buffer.
    if (!buffer || buffer.use_count() != 1) buffer = std::make_shared<wire::FrameBuffer>();
    // Orders the coming writes into the buffer after the engine thread's last use of it.
    std::atomic_thread_fence(std::memory_order_acquire);
    return buffer;
}

// Pending appearances and retries go for any manager; only a paired one is unpaired and reported
// to the program.
void ManagerCore::onManagerGone(const QString& managerId) {
    m_appeared.remove(managerId);
    m_pairingRetries.remove(managerId);
    if (!findPaired(managerId)) return;
    unpair(managerId);
    queueEvent([this, managerId] { emit m_owner.remoteManagerShutdown(managerId); });
}

// Matches by connection id alone, so it does nothing when the key was already removed.
void ManagerCore::onConnectionClosed(quint64 connection) {
    std::erase_if(m_connections, [&](const auto& entry) { return entry.second == connection; });
}

// The program fills in the password through the reference while the signal is emitted, so it must
// be handled directly on this thread.
void ManagerCore::onPasswordNeeded(quint64 question, const QString& managerId) {
    // Answered at once, also inside an operation: the operation is waiting for it.
    QString password;
    emit m_owner.requestManagerPassword(managerId, password);
    // Normalized to composed form, so the same password typed in either Unicode form gives the
    // same bytes.
    password = password.normalized(QString::NormalizationForm_C);
    toEngine([=](LanEngine& engine) { engine.answerPassword(question, password); });
}

void ManagerCore::deliverResource(const ReceivedResource& received) {
    const LanResource resource(received.sender, received.description, received.filePath);
    // Runs on every return, also when a handler throws, and reads the refusal only then, after any
    // handler refused; an empty reason keeps the resource.
    const auto verdict = qScopeGuard([&] {
        toEngine([id = received.verdict, reason = resource.refusal()](LanEngine& engine) {
            engine.verdict(id, reason);
        });
    });
    if (!resource.stream().isOpen()) {
        resource.refuse(u"could not be written"_s);
        return;
    }
    if (LanAppProfile* profile = enabledProfile(received.profileId)) {
        emit profile->resourceReceived(resource);
    } else {
        resource.refuse(u"no such profile"_s);
    }
}

// Disabled profiles count as absent, so their resources are refused and their refusals are not
// reported.
LanAppProfile* ManagerCore::enabledProfile(const QString& profileId) const {
    for (LanAppProfile* profile : m_profiles) {
        if (profile->identifier() == profileId && profile->isEnabled()) return profile;
    }
    return nullptr;
}

void ManagerCore::queueEvent(std::function<void()> event) {
    m_events.push_back(std::move(event));
    scheduleDelivery();
}

// One profiles event waits at most: pairings that follow before it is sent fold into it, and it
// reads the list only when sent.
void ManagerCore::queueProfilesEvent() {
    if (m_profilesEventQueued) return;
    m_profilesEventQueued = true;
    queueEvent([this] {
        m_profilesEventQueued = false;
        emit m_owner.endProfilesDiscovery(remoteProfiles());
    });
}

// At most one zero-time timer waits; later calls before it fires add nothing.
void ManagerCore::scheduleDelivery() {
    if (m_deliveryScheduled) return;
    m_deliveryScheduled = true;
    QTimer::singleShot(0, this, &ManagerCore::deliverEvents);
}

// Returns early inside an operation or while another delivery runs; a BusyScope's end or the guard
// below starts it again.
void ManagerCore::deliverEvents() {
    m_deliveryScheduled = false;
    // Inside an operation or a handler: the events wait until it has ended.
    if (m_busy > 0 || m_delivering) return;
    m_delivering = true;
    // A handler may destroy this object; then the loop stops and the guard touches nothing.
    const QPointer<ManagerCore> alive(this);
    const auto over = qScopeGuard([&] {
        if (!alive) return;
        m_delivering = false;
        // Also when an event threw: the rest are sent in a later turn.
        if (!m_events.empty()) scheduleDelivery();
    });
    while (alive && !m_events.empty()) {
        const std::function<void()> event = std::move(m_events.front());
        m_events.pop_front();
        event();
    }
}

}  // namespace lan
