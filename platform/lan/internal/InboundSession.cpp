#include "platform/lan/internal/InboundSession.h"

#include <QStorageInfo>
#include <QTcpSocket>
#include <algorithm>
#include <limits>

#include "platform/lan/internal/CodeThrottle.h"
#include "platform/lan/internal/FramedSocket.h"
#include "platform/lan/internal/ResourceSpool.h"

namespace lan {

using namespace Qt::StringLiterals;
using wire::FrameType;

namespace {
constexpr qint64 MaxSequence = qint64(1) << 53;
const QString NotEnoughSpace = u"not enough free space"_s;
}

InboundSession::InboundSession(QTcpSocket* socket, const EngineContext& context, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_socket(new FramedSocket(socket, context.config.idleTimeout, *context.workers, this)),
      m_peer(m_socket->peerAddress()) {
    connect(m_socket, &FramedSocket::frameReceived, this, &InboundSession::onFrame);
    connect(m_socket, &FramedSocket::failed, this, &InboundSession::end);
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        m_socket->abort();
        end();
    });
    m_handshakeTimer.start(context.config.connectTimeout);
}

InboundSession::~InboundSession() = default;

void InboundSession::drop() {
    m_socket->abort();
    end();
}

void InboundSession::giveWay() {
    refuse(u"too many connections under way: try again shortly"_s, BusyRetry);
}

void InboundSession::onFrame(const wire::Frame& frame) {
    try {
        // Inside a resource a Ping does not count: only the resource's own frames keep it open.
        if (frame.type == FrameType::Ping) {
            if (!m_sequence) m_socket->touch();
            return;
        }
        m_socket->touch();
        if (m_state == State::AwaitHello && frame.type == FrameType::Hello) {
            onHello(frame.body);
        } else if (m_state == State::AwaitShare && frame.type == FrameType::Share) {
            onShare(wire::Fields(frame.body));
        } else if (m_state == State::AwaitConfirm && frame.type == FrameType::Confirm) {
            onConfirm(wire::Fields(frame.body));
        } else if (m_state == State::AwaitOpen && frame.type == FrameType::Open) {
            onOpen(wire::Fields(frame.body));
        } else if (m_state == State::Open && frame.type == FrameType::Begin) {
            onBegin(wire::Fields(frame.body));
        } else if (m_state == State::Open && frame.type == FrameType::Chunk) {
            onChunk(frame.body);
        } else if (m_state == State::Open && frame.type == FrameType::End) {
            onEnd(wire::Fields(frame.body));
        } else if (m_state == State::Open && frame.type == FrameType::Abort) {
            onAbort(wire::Fields(frame.body));
        } else {
            throw wire::ProtocolError("unexpected frame");
        }
    } catch (const wire::ProtocolError&) {
        m_socket->abort();
        end();
    }
}

void InboundSession::onHello(const QByteArray& body) {
    const wire::Fields hello(body);
    if (hello.integer("version"_L1, 0, 1'000'000) != wire::ProtocolVersion) {
        refuse(u"unsupported protocol version"_s);
        return;
    }
    m_remoteId = hello.id("id"_L1);
    // Not needed here, but a Hello without them is malformed.
    hello.text("text"_L1, wire::MaxManagerTextBytes);
    hello.integer("port"_L1, 1, 65535);
    hello.bytes("nonce"_L1, wire::NonceBytes);  // bound into the exchange with the whole Hello
    const QString purpose = hello.text("purpose"_L1, 16);
    m_pairing = purpose == "pair"_L1;
    if (!m_pairing && purpose != "open"_L1) throw wire::ProtocolError("unknown purpose");
    if (!m_pairing) {
        m_fromId = hello.id("from"_L1);
        m_toId = hello.id("to"_L1);
    }
    const bool callerHasAes = hello.boolean("aes"_L1);
    if (m_remoteId == m_context.state->managerId()) {
        refuse(u"a manager cannot pair with itself"_s);
        return;
    }
    if (mustWait()) return;
    if (m_context.throttle->busy(m_peer)) {
        // Many copies on one host pairing at once, or someone guessing in parallel.
        refuse(u"too many pairings under way from this address: try again shortly"_s, BusyRetry);
        return;
    }
    // The try holds its place from now on, so the order in which a caller sends the frames of
    // many handshakes gets it no more answers than there are places.
    m_context.throttle->taken(m_peer);
    m_holdsPlace = true;
    m_cipher = callerHasAes && aesIsFast() ? CipherKind::Aes256Gcm : CipherKind::XChaCha20Poly1305;
    const QByteArray challenge =
        QCborMap{{u"version"_s, wire::ProtocolVersion},
                 {u"id"_s, m_context.state->managerId()},
                 {u"text"_s, m_context.state->text()},
                 {u"nonce"_s, pake::randomBytes(wire::NonceBytes)},
                 {u"auth"_s, !m_context.state->password().isEmpty()},
                 {u"cipher"_s, cipherName(m_cipher)}}
            .toCborValue()
            .toCbor();
    m_channel = pake::channel(m_socket->peerEndpoint(), m_socket->localEndpoint(), body, challenge);
    m_socket->send(FrameType::Challenge, challenge);
    m_state = State::AwaitShare;
}

bool InboundSession::mustWait() {
    const auto wait = m_context.throttle->waitFor(m_peer);
    if (wait.count() == 0) return false;
    refuse(u"too many wrong pairing codes from this address: try again in %1 s"_s.arg(
               (wait.count() + 999) / 1000),
           wait);
    return true;
}

void InboundSession::releasePlace() {
    if (std::exchange(m_holdsPlace, false)) m_context.throttle->released(m_peer);
}

void InboundSession::onShare(const wire::Fields& share) {
    // Other tries from this address may have failed since its Hello.
    if (mustWait()) return;
    // The code is read now, as the Challenge said; a change meanwhile fails this exchange.
    const pake::Exchange exchange(m_context.state->password(), m_channel, pake::Side::Answerer);
    m_keys = exchange.finish(share.bytes("share"_L1, pake::ShareBytes));
    if (!m_keys) throw wire::ProtocolError("share is not a group element");
    // The answer lets the caller test one guess: it counts as a failed try until confirmed.
    m_codeTried = true;
    m_socket->send(FrameType::Answer, QCborMap{{u"share"_s, exchange.share()},
                                               {u"confirm"_s, m_keys->answererConfirm}});
    m_state = State::AwaitConfirm;
}

void InboundSession::onConfirm(const wire::Fields& confirm) {
    if (!pake::equal(confirm.bytes("confirm"_L1, pake::ConfirmBytes), m_keys->callerConfirm)) {
        codeFailed();
        refuse(u"wrong pairing code"_s);
        return;
    }
    m_codeTried = false;
    m_context.throttle->succeeded(m_peer);
    releasePlace();
    emit authenticated();
    if (m_state == State::Over) return;  // dropped: too many proven connections
    m_socket->protect(m_cipher, pake::view(m_keys->answererToCaller),
                      pake::view(m_keys->callerToAnswerer));
    m_keys.reset();
    if (m_pairing) {
        m_socket->send(FrameType::Welcome,
                       QCborMap{{u"profiles"_s,
                                 wire::encodeProfiles(m_context.state->advertisedProfiles())}});
        m_socket->finish();
        end();
    } else {
        m_state = State::AwaitOpen;
    }
}

void InboundSession::onOpen(const wire::Fields& open) {
    m_sender = wire::decodeProfile(open.map("from"_L1), m_remoteId);
    if (m_sender.profileId != m_fromId) throw wire::ProtocolError("another profile than announced");
    const std::optional<LanRemoteProfile> target = m_context.state->advertisedProfile(m_toId);
    if (!target) {
        refuse(u"no such profile"_s);
        return;
    }
    if (target->group != m_sender.group) {
        refuse(u"the profiles are in different groups"_s);
        return;
    }
    m_profileId = target->profileId;
    m_socket->send(FrameType::Welcome, QCborMap{});
    m_handshakeTimer.stop();
    m_state = State::Open;
}

void InboundSession::onBegin(const wire::Fields& begin) {
    if (m_sequence) throw wire::ProtocolError("a resource began inside another");
    // The caller waits for the verdict on its last resource before it sends the next.
    if (m_awaitingVerdict) throw wire::ProtocolError("a resource began before the last was kept");
    m_sequence = begin.integer("sequence"_L1, 0, MaxSequence);
    m_description = begin.text("description"_L1, wire::MaxDescriptionBytes);
    if (begin.has("size"_L1)) {
        const qint64 size = begin.integer("size"_L1, 0, std::numeric_limits<qint64>::max());
        if (!fitsOnDisk(size)) {
            sendDone(*m_sequence, false, NotEnoughSpace);
            emit resourceRefused({m_profileId, m_sender, m_description, {}}, NotEnoughSpace);
            return;  // m_spool stays empty: the resource is discarded as it comes
        }
    }
    m_spool = std::make_unique<ResourceSpool>(m_context.spoolFolder);
    if (!m_spool->open()) cannotStore();
}

bool InboundSession::fitsOnDisk(qint64 size) const {
    const LanConfig& config = m_context.config;
    const auto freeSpace = [&](const QString& folder) {
        return config.freeSpace ? config.freeSpace(folder)
                                : QStorageInfo(folder).bytesAvailable();
    };
    QStringList folders{m_context.spoolFolder};
    if (const QString kept = m_context.state->storageFolder(); !kept.isEmpty()) folders << kept;
    return std::ranges::all_of(folders, [&](const QString& folder) {
        const qint64 available = freeSpace(folder);
        // A disk whose free space cannot be read is not taken for a full one.
        return available < 0 || size <= available - config.freeSpaceMargin;
    });
}

void InboundSession::onChunk(const QByteArray& data) {
    if (!m_sequence) throw wire::ProtocolError("data outside a resource");
    if (m_spool && !m_spool->append(data)) cannotStore();
}

void InboundSession::onEnd(const wire::Fields& end) {
    if (!m_sequence || end.integer("sequence"_L1, 0, MaxSequence) != *m_sequence) {
        throw wire::ProtocolError("end of a resource that did not begin");
    }
    const qint64 size = end.integer("size"_L1, 0, std::numeric_limits<qint64>::max());
    if (m_spool) {
        if (size != m_spool->size()) throw wire::ProtocolError("resource size does not match");
        if (m_spool->complete()) {
            // Done waits for the program: only it can say whether it kept the resource.
            m_awaitingVerdict = m_sequence;
            emit resourceArrived({m_profileId, m_sender, m_description, m_spool->release()});
        } else {
            cannotStore();
        }
    }
    m_spool.reset();
    m_sequence.reset();
}

void InboundSession::onAbort(const wire::Fields& abort) {
    if (!m_sequence || abort.integer("sequence"_L1, 0, MaxSequence) != *m_sequence) {
        throw wire::ProtocolError("abort of a resource that did not begin");
    }
    m_spool.reset();
    m_sequence.reset();
}

void InboundSession::verdict(const QString& reason) {
    if (!m_awaitingVerdict || m_state != State::Open) return;
    sendDone(*std::exchange(m_awaitingVerdict, std::nullopt), reason.isEmpty(), reason);
}

void InboundSession::sendDone(qint64 sequence, bool ok, const QString& reason) {
    QCborMap done{{u"sequence"_s, sequence}, {u"ok"_s, ok}};
    if (!ok) done.insert(u"reason"_s, reason.left(200));
    m_socket->send(FrameType::Done, done);
}

void InboundSession::cannotStore() {
    sendDone(*m_sequence, false, u"could not be written: %1"_s.arg(m_spool->errorString()));
    m_spool.reset();
}

void InboundSession::codeFailed() {
    m_codeTried = false;
    const bool firstTimeOut = m_context.throttle->failed(m_peer);
    releasePlace();
    if (firstTimeOut) emit codeRefused(m_peer);
}

void InboundSession::refuse(const QString& reason, std::chrono::milliseconds retry) {
    QCborMap refusal{{u"reason"_s, reason}};
    if (retry.count() > 0) refusal.insert(u"retry"_s, qint64(retry.count()));
    m_socket->send(FrameType::Refuse, refusal);
    m_socket->finish();
    end();
}

void InboundSession::end() {
    if (m_state == State::Over) return;
    m_state = State::Over;
    if (m_codeTried) codeFailed();  // the caller left without confirming
    releasePlace();
    m_handshakeTimer.stop();
    m_spool.reset();
    emit ended();
}

}  // namespace lan
