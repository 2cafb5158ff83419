/*
 * Drives the calling side of one connection from a plain TCP connect to an established pairing or
 * an open sending channel. Once connected, the raw socket is wrapped in a FramedSocket; then
 * Hello, Challenge, an optional wait for the code, Share, Answer, Confirm and Welcome follow, and
 * m_state decides which incoming frame is accepted at each step. For an open connection, resources
 * then go out through begin, sendChunks and end, each settled by a Done frame that carries the
 * same sequence number. fail, lose and close all move to Over at most once, and tries at the code
 * are reported to m_context.calls per address.
 */
#include "platform/lan/internal/OutboundSession.h"

#include <QTcpSocket>

#include "platform/lan/internal/CodeThrottle.h"
#include "platform/lan/internal/FramedSocket.h"

namespace lan {

using namespace Qt::StringLiterals;
using wire::FrameType;

namespace {
// Bytes that may wait in the socket before the sender is asked to hold back.
constexpr qint64 SendHighWater = 512 * 1024;
// The upper bound passed when reading a refusal's "retry" field.
constexpr qint64 MaxRetry = 24 * 3600 * 1000;  // a day, in milliseconds
// The longest wait taken from a refusal before the handshake has ended, which anyone at the
// address could have sent.
constexpr std::chrono::milliseconds MaxUnprovenRetry{5000};
}  // namespace

OutboundSession::OutboundSession(const EngineContext& context, const LanRemoteManager& manager,
                                 Purpose purpose, const QString& localProfileId,
                                 const QString& remoteProfileId, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_manager(manager),
      m_purpose(purpose),
      m_localProfileId(localProfileId),
      m_remoteProfileId(remoteProfileId) {
    // Both timers are single-shot: each start arms one timeout, and the code restarts the deadline
    // itself whenever there is progress.
    m_deadline.setSingleShot(true);
    m_verdictLimit.setSingleShot(true);
    // This goes through fail, not lose, so lost() stays false: the receiver was alive, but its
    // program gave no verdict.
    connect(&m_verdictLimit, &QTimer::timeout, this,
            [this] { fail(u"the receiving program did not say in time that it kept it"_s); });
}

void OutboundSession::start() {
    // The deadline armed below covers both the connect and the whole handshake, until onWelcome
    // stops it.
    m_tcp = new QTcpSocket(this);
    connect(m_tcp, &QTcpSocket::connected, this, &OutboundSession::onConnected);
    // Used only while connecting; onConnected removes it, and later errors arrive through
    // FramedSocket::failed.
    connect(m_tcp, &QTcpSocket::errorOccurred, this, [this] {
        lose(u"cannot reach %1 port %2: %3"_s.arg(m_manager.address.toString())
                 .arg(m_manager.port)
                 .arg(m_tcp->errorString()));
    });
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        // In Open the deadline runs only while an end waits for its Done, hence the other wording.
        lose(m_state == State::Open ? u"the receiver did not answer"_s
                                    : u"no answer from the remote manager in time"_s);
    });
    m_deadline.start(m_context.config.connectTimeout);
    m_tcp->connectToHost(m_manager.address, m_manager.port);
}

void OutboundSession::onConnected() {
    // Drops every raw-socket connection to this object; the deadline's lambda is on m_deadline, so
    // it stays armed.
    disconnect(m_tcp, nullptr, this, nullptr);
    m_socket = new FramedSocket(m_tcp, m_context.config.idleTimeout, *m_context.workers, this);
    connect(m_socket, &FramedSocket::frameReceived, this, &OutboundSession::onFrame);
    connect(m_socket, &FramedSocket::failed, this,
            [this](const QString& reason, bool broken) { broken ? fail(reason) : lose(reason); });
    connect(m_socket, &FramedSocket::chunksWritten, this, [this](int count) {
        // Counts add up until the backlog falls below SendHighWater.
        m_chunksWaiting += count;
        releaseChunks();
    });
    connect(m_socket, &FramedSocket::bytesWritten, this, [this] {
        releaseChunks();
        // Bytes leaving while an end waits count as progress and push the deadline back.
        if (m_pendingEnd) m_deadline.start(m_context.config.idleTimeout);
    });
    // "aes" only says whether this side runs AES fast; the answering side picks the cipher in its
    // Challenge.
    QCborMap hello{{u"version"_s, wire::ProtocolVersion},
                   {u"id"_s, m_context.state->managerId()},
                   {u"text"_s, m_context.state->text()},
                   {u"port"_s, m_context.tcpPort},
                   {u"nonce"_s, pake::randomBytes(wire::NonceBytes)},
                   {u"purpose"_s, m_purpose == Purpose::Pair ? u"pair"_s : u"open"_s},
                   {u"aes"_s, aesIsFast()}};
    if (m_purpose == Purpose::Open) {
        hello.insert(u"from"_s, m_localProfileId);
        hello.insert(u"to"_s, m_remoteProfileId);
    }
    // The exact bytes are kept, because the channel binding at 273 hashes them as sent.
    m_hello = hello.toCborValue().toCbor();
    m_socket->send(FrameType::Hello, m_hello);
    m_state = State::AwaitChallenge;
}

void OutboundSession::onFrame(const wire::Frame& frame) {
    try {
        m_socket->touch();
        // The receiver's program may hold a resource a while before it says it kept it; as
        // long as the receiver is alive (its heartbeat), the wait for Done goes on.
        if (m_pendingEnd) m_deadline.start(m_context.config.idleTimeout);
        // A Ping has no other effect than the restarts above.
        if (frame.type == FrameType::Ping) return;
        // Only before Open; after that, a refusal arrives as a Done with ok false.
        if (frame.type == FrameType::Refuse && m_state != State::Open) {
            onRefuse(wire::Fields(frame.body));
        } else if (m_state == State::AwaitChallenge && frame.type == FrameType::Challenge) {
            onChallenge(frame.body);
        } else if (m_state == State::AwaitAnswer && frame.type == FrameType::Answer) {
            onAnswer(wire::Fields(frame.body));
        } else if (m_state == State::AwaitWelcome && frame.type == FrameType::Welcome) {
            onWelcome(wire::Fields(frame.body));
        } else if (m_state == State::Open && frame.type == FrameType::Done) {
            onDone(wire::Fields(frame.body));
        } else {
            // Any frame that does not fit the current state ends the session through the catch
            // below.
            throw wire::ProtocolError("unexpected frame");
        }
    } catch (const wire::ProtocolError& error) {
        fail(u"the remote manager broke the protocol: %1"_s.arg(QString::fromUtf8(error.what())));
    }
}

void OutboundSession::onRefuse(const wire::Fields& refusal) {
    // Only once the Confirm went out are frames protected, so only then is a refusal the
    // remote manager's own word.
    const bool proven = m_state == State::AwaitWelcome;
    if (refusal.has("retry"_L1)) {
        m_retryAfter = std::chrono::milliseconds(refusal.integer("retry"_L1, 1, MaxRetry));
        // For example, an unproven refusal asking for 60000 ms waits only 5000 ms.
        if (!proven) m_retryAfter = std::min(m_retryAfter, MaxUnprovenRetry);
    }
    const QString reason = refusal.text("reason"_L1, wire::MaxTextBytes);
    // An unproven reason is replaced, because anyone at the address could have written it.
    fail(proven ? reason : u"the remote manager refused before the pairing code was proven"_s);
}

void OutboundSession::onChallenge(const QByteArray& body) {
    const wire::Fields challenge(body);
    // The version must match exactly; nearness is not enough.
    if (challenge.integer("version"_L1, 0, 1'000'000) != wire::ProtocolVersion) {
        fail(u"the remote manager speaks another protocol version"_s);
        return;
    }
    // Catches a different manager now answering at the address that was remembered.
    if (challenge.id("id"_L1) != m_manager.id) {
        fail(u"another manager answers at this address"_s);
        return;
    }
    m_remoteText = challenge.text("text"_L1, wire::MaxManagerTextBytes);
    challenge.bytes("nonce"_L1, wire::NonceBytes);  // bound into the exchange with the whole body
    const QString cipher = challenge.text("cipher"_L1, 32);
    // If the remote picks AES but this side is not fast at it, the test below throws. XChaCha
    // leaves m_cipher at its default.
    if (cipher == cipherName(CipherKind::Aes256Gcm) && aesIsFast()) {
        m_cipher = CipherKind::Aes256Gcm;
    } else if (cipher != cipherName(CipherKind::XChaCha20Poly1305)) {
        throw wire::ProtocolError("unknown cipher");
    }
    // Binds the exchange to both endpoints and to the exact Hello and Challenge bodies.
    m_channel = pake::channel(m_socket->localEndpoint(), m_socket->peerEndpoint(), m_hello, body);
    const bool authRequired = challenge.boolean("auth"_L1);
    if (!authRequired && !m_context.state->password().isEmpty()) {
        // A manager with a code pairs only with managers that prove the same code.
        fail(u"the remote manager asks for no pairing code"_s);
        return;
    }
    // With a code, the session waits in AwaitCode for provideCode; without one, the Share is made
    // with an empty m_code.
    if (authRequired) {
        m_state = State::AwaitCode;
        emit codeNeeded(m_manager.id);
    } else {
        sendShare();
    }
}

void OutboundSession::provideCode(const QString& code) {
    // A late or repeated code has no effect once the state has moved on.
    if (m_state != State::AwaitCode) return;
    m_code = code;
    sendShare();
}

void OutboundSession::sendShare() {
    // Checked before anything counts as a try at the code.
    if (m_purpose == Purpose::Open && !m_context.state->advertisedProfile(m_localProfileId)) {
        fail(u"the local profile is not enabled"_s);
        return;
    }
    // Fails with m_retryAfter set, so the one that started the pairing can try again after that
    // wait.
    if (m_heldToWaits) {
        if (const auto wait = m_context.calls->waitFor(m_manager.address); wait.count() > 0) {
            m_retryAfter = wait;
            fail(u"too many wrong pairing codes from this address lately"_s);
            return;
        }
        if (m_context.calls->busy(m_manager.address)) {
            m_retryAfter = BusyRetry;
            fail(u"too many tries at the pairing code under way"_s);
            return;
        }
    }
    // One exchange per try; onAnswer resets it after its single use.
    m_exchange = std::make_unique<pake::Exchange>(m_code, m_channel, pake::Side::Caller);
    m_socket->send(FrameType::Share, QCborMap{{u"share"_s, m_exchange->share()}});
    // The Answer lets the other side learn whether its code is right: a try is under way.
    m_context.calls->shared(m_manager.address);
    // Set so that withdrawTry reports this try at most once.
    m_tryUnderWay = true;
    m_state = State::AwaitAnswer;
}

void OutboundSession::onAnswer(const wire::Fields& answer) {
    const std::optional<pake::SessionKeys> keys =
        m_exchange->finish(answer.bytes("share"_L1, pake::ShareBytes));
    m_exchange.reset();
    // m_tryUnderWay is still set here, so the fail that follows reports the try as unanswered.
    if (!keys) throw wire::ProtocolError("share is not a group element");
    m_tryUnderWay = false;
    // The flag was cleared above, so this mismatch is reported once, as refuted, and not again by
    // fail.
    if (!pake::equal(answer.bytes("confirm"_L1, pake::ConfirmBytes), keys->answererConfirm)) {
        m_context.calls->refuted(m_manager.address);
        fail(u"the pairing codes do not match"_s);
        return;
    }
    m_context.calls->proven(m_manager.address);
    // Confirm goes out before protect, like the frames before it; every frame after it is
    // encrypted with the keys for each direction.
    m_socket->send(FrameType::Confirm, QCborMap{{u"confirm"_s, keys->callerConfirm}});
    m_socket->protect(m_cipher, pake::view(keys->callerToAnswerer),
                      pake::view(keys->answererToCaller));
    // The profile is checked again, because it may have been disabled while the code was awaited.
    if (m_purpose == Purpose::Open) {
        const std::optional<LanRemoteProfile> local =
            m_context.state->advertisedProfile(m_localProfileId);
        if (!local) {
            fail(u"the local profile is not enabled"_s);
            return;
        }
        m_socket->send(FrameType::Open, QCborMap{{u"from"_s, wire::encodeProfile(*local)}});
    }
    m_state = State::AwaitWelcome;
}

void OutboundSession::onWelcome(const wire::Fields& welcome) {
    // The deadline is armed again only by end.
    m_deadline.stop();
    EngineReply reply;
    reply.ok = true;
    reply.manager = {m_manager.id, m_remoteText, m_manager.address, m_manager.port};
    // A pairing ends here: Over makes any later close or fail do nothing.
    if (m_purpose == Purpose::Pair) {
        reply.profiles = wire::decodeProfiles(welcome, m_manager.id);
        m_state = State::Over;
        m_socket->finish();
    } else {
        m_state = State::Open;
    }
    emit established(reply, m_code);
}

void OutboundSession::begin(const QString& description, std::optional<qint64> size) {
    // Clearing the refusal keeps a refusal of the previous resource from settling this one.
    ++m_sequence;
    m_refusal.reset();
    QCborMap begin{{u"sequence"_s, m_sequence}, {u"description"_s, description}};
    if (size) begin.insert(u"size"_s, *size);
    m_socket->send(FrameType::Begin, begin);
}

void OutboundSession::sendChunks(wire::FrameBuffers chunks) {
    m_socket->sendChunks(std::move(chunks));
}

void OutboundSession::releaseChunks() {
    // For example, with 600 KiB waiting in the socket the count is held until bytesWritten finds
    // less than 512 KiB.
    if (m_chunksWaiting == 0 || m_socket->backlog() >= SendHighWater) return;
    emit chunksAccepted(std::exchange(m_chunksWaiting, 0));
}

void OutboundSession::end(qint64 size, std::function<void(const EngineReply&)> done) {
    m_socket->send(FrameType::End, QCborMap{{u"sequence"_s, m_sequence}, {u"size"_s, size}});
    // End is still sent, but a refusal that came earlier settles the resource at once.
    if (m_refusal) {
        done(EngineReply::refusal(*m_refusal));
        return;
    }
    m_pendingEnd = std::move(done);
    // The deadline is restarted by frames and written bytes; the verdict limit is not, so it
    // bounds the whole wait.
    m_deadline.start(m_context.config.idleTimeout);
    // A live receiver whose program never gives its verdict does not hold the sender for ever.
    m_verdictLimit.start(2 * m_context.config.idleTimeout);
}

void OutboundSession::abortResource() {
    m_socket->send(FrameType::Abort, QCborMap{{u"sequence"_s, m_sequence}});
}

void OutboundSession::onDone(const wire::Fields& done) {
    // A sequence above m_sequence is outside the allowed range, and a Done for an earlier resource
    // is ignored.
    if (done.integer("sequence"_L1, 0, m_sequence) != m_sequence) return;  // an earlier resource
    const bool ok = done.boolean("ok"_L1);
    const QString reason = ok ? QString() : done.text("reason"_L1, wire::MaxTextBytes);
    if (m_pendingEnd) {
        // Before end, a Done with ok is ignored; one without ok is kept and signalled, so the
        // sender can stop early.
        finishPendingEnd(ok ? EngineReply{true, {}, {}, {}} : EngineReply::refusal(reason));
    } else if (!ok) {
        m_refusal = reason;
        emit refused();
    }
}

void OutboundSession::finishPendingEnd(const EngineReply& reply) {
    m_deadline.stop();
    m_verdictLimit.stop();
    // The callback is taken out before it is called, so a call back into close or fail finds
    // nothing pending.
    std::exchange(m_pendingEnd, nullptr)(reply);
}

void OutboundSession::close(bool unanswered) {
    // Nothing is emitted here, unlike fail.
    if (m_state == State::Over) return;
    m_state = State::Over;
    withdrawTry(unanswered);
    m_deadline.stop();
    // An end still waiting is answered, so its caller is never left hanging.
    if (m_pendingEnd) finishPendingEnd(EngineReply::failure(u"the connection was closed"_s));
    if (m_socket) m_socket->finish();
}

void OutboundSession::lose(const QString& reason) {
    if (m_state == State::Over) return;
    // Set only after the Over check, so a session that has already ended is never marked lost.
    m_lost = true;
    fail(reason);
}

void OutboundSession::withdrawTry(bool unanswered) {
    // std::exchange clears the flag and returns the old value, so only the first call reports.
    if (!std::exchange(m_tryUnderWay, false)) return;
    if (unanswered) {
        m_context.calls->unanswered(m_manager.address);
    } else {
        m_context.calls->withdrawn(m_manager.address);
    }
}

void OutboundSession::fail(const QString& reason) {
    if (m_state == State::Over) return;
    m_state = State::Over;
    // Failing always counts a try still under way as unanswered.
    withdrawTry(true);
    m_deadline.stop();
    // The FramedSocket owns the stream once it exists; before that, only the raw socket is
    // aborted.
    if (m_socket) m_socket->abort();
    if (m_tcp && !m_socket) m_tcp->abort();
    if (m_pendingEnd) finishPendingEnd(EngineReply::failure(reason));
    // The Over check above makes this the only emission.
    emit ended(reason);
}

}  // namespace lan
