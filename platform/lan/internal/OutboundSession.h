#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "platform/lan/internal/EngineTypes.h"
#include "platform/lan/internal/FrameCipher.h"
#include "platform/lan/internal/Pake.h"
#include "platform/lan/internal/Wire.h"

class QTcpSocket;

namespace lan {

class FramedSocket;

// The calling side of one connection: reaches a remote manager, runs the key exchange on the
// pairing code (proving nothing before the remote has proven it knows the code), then either
// pairs or opens a connection to one remote profile and sends resources over it, every frame
// protected.
class OutboundSession : public QObject {
    Q_OBJECT
public:
    enum class Purpose { Pair, Open };

    // For Open, the local profile that sends and the remote profile that receives.
    OutboundSession(const EngineContext& context, const LanRemoteManager& manager, Purpose purpose,
                    const QString& localProfileId, const QString& remoteProfileId, QObject* parent);

    Purpose purpose() const { return m_purpose; }
    const QString& managerId() const { return m_manager.id; }

    // A pairing the program started in the background with a manager never proven: before its
    // Share it waits as the rule for wrong codes says (it fails, to be tried again after the
    // wait, when the answering address or this manager must wait).
    void holdToCodeWaits() { m_heldToWaits = true; }

    void start();
    // The code to prove, after codeNeeded.
    void provideCode(const QString& code);

    // Sending resources once open; one at a time.
    // size: the whole payload's, when the sender knows it beforehand.
    void begin(const QString& description, std::optional<qint64> size);
    // The payloads are in place in the buffers, which are the caller's again after
    // chunksAccepted.
    void sendChunks(wire::FrameBuffers chunks);
    void end(qint64 size, std::function<void(const EngineReply&)> done);
    void abortResource();
    // Closes the session from this side; nothing further is emitted. A Share still waiting for
    // its Answer gives its place back, and counts against the address only when
    // `unanswered` (the other side was let go, as silence does).
    void close(bool unanswered = false);
    // After a refusal that said when to try again: that wait; otherwise zero.
    std::chrono::milliseconds retryAfter() const { return m_retryAfter; }
    // It ended because the remote could not be reached, the connection closed or broke off, or
    // no answer came in time, not because of anything either side said or sent.
    bool lost() const { return m_lost; }

signals:
    void codeNeeded(const QString& managerId);
    // Paired (reply has the manager and its profiles) or open; code is what was proven, if any.
    void established(const lan::EngineReply& reply, const QString& code);
    // Failed before being established, or the open connection broke. Emitted once.
    void ended(const QString& reason);
    // Chunks handed to the network since the last signal; the sender may queue as many again.
    void chunksAccepted(int count);
    // The receiver refused the resource being sent before its end: the rest need not be sent.
    void refused();

private:
    enum class State { Connecting, AwaitChallenge, AwaitCode, AwaitAnswer, AwaitWelcome, Open, Over };

    void onConnected();
    void onFrame(const wire::Frame& frame);
    void onRefuse(const wire::Fields& refusal);
    void onChallenge(const QByteArray& body);
    void sendShare();
    void onAnswer(const wire::Fields& answer);
    void onWelcome(const wire::Fields& welcome);
    void onDone(const wire::Fields& done);
    void releaseChunks();
    void finishPendingEnd(const EngineReply& reply);
    void withdrawTry(bool unanswered);
    void fail(const QString& reason);
    void lose(const QString& reason);

    const EngineContext& m_context;
    const LanRemoteManager m_manager;
    const Purpose m_purpose;
    const QString m_localProfileId;
    const QString m_remoteProfileId;

    QTcpSocket* m_tcp = nullptr;
    FramedSocket* m_socket = nullptr;
    QTimer m_deadline;  // the handshake, then the wait for a resource's confirmation
    QTimer m_verdictLimit;  // after End, for the receiving program's verdict
    std::chrono::milliseconds m_retryAfter{0};
    State m_state = State::Connecting;
    bool m_lost = false;
    bool m_heldToWaits = false;
    bool m_tryUnderWay = false;  // the Share went out, no Answer yet

    QByteArray m_hello;  // as sent, to bind the exchange to it
    QByteArray m_channel;
    CipherKind m_cipher = CipherKind::XChaCha20Poly1305;
    std::unique_ptr<pake::Exchange> m_exchange;
    QString m_remoteText;
    QString m_code;  // set only when the remote asked for one

    qint64 m_sequence = 0;
    std::optional<QString> m_refusal;  // the receiver gave up on the current resource
    std::function<void(const EngineReply&)> m_pendingEnd;
    int m_chunksWaiting = 0;
};

}  // namespace lan
