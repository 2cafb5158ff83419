#include "platform/lan/internal/InboundSession.h"

#include <QTcpSocket>
#include <limits>

#include "platform/lan/internal/FramedSocket.h"
#include "platform/lan/internal/Proof.h"
#include "platform/lan/internal/ResourceSpool.h"

namespace lan {

using namespace Qt::StringLiterals;
using wire::FrameType;

namespace {
constexpr qint64 MaxSequence = qint64(1) << 53;
}

InboundSession::InboundSession(QTcpSocket* socket, const EngineContext& context, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_socket(new FramedSocket(socket, context.config.idleTimeout, this)) {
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

void InboundSession::onFrame(const wire::Frame& frame) {
    try {
        // Inside a resource a Ping does not count: only the resource's own frames keep it open.
        if (frame.type == FrameType::Ping) {
            if (!m_sequence) m_socket->touch();
            return;
        }
        m_socket->touch();
        if (m_state == State::AwaitHello && frame.type == FrameType::Hello) {
            onHello(wire::Fields(frame.body));
        } else if (m_state == State::AwaitAuth && frame.type == FrameType::Auth) {
            onAuth(wire::Fields(frame.body));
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

void InboundSession::onHello(const wire::Fields& hello) {
    if (hello.integer("version"_L1, 0, 1'000'000) != wire::ProtocolVersion) {
        refuse(u"unsupported protocol version"_s);
        return;
    }
    m_remoteId = hello.id("id"_L1);
    // Not needed here, but a Hello without them is malformed.
    hello.text("text"_L1, wire::MaxManagerTextBytes);
    hello.integer("port"_L1, 1, 65535);
    m_remoteNonce = hello.bytes("nonce"_L1, wire::NonceBytes);
    if (m_remoteId == m_context.state->managerId()) {
        refuse(u"a manager cannot pair with itself"_s);
        return;
    }
    m_nonce = proof::newNonce();
    m_password = m_context.state->password();
    m_socket->send(FrameType::Challenge, QCborMap{{u"version"_s, wire::ProtocolVersion},
                                                  {u"id"_s, m_context.state->managerId()},
                                                  {u"text"_s, m_context.state->text()},
                                                  {u"nonce"_s, m_nonce},
                                                  {u"auth"_s, !m_password.isEmpty()}});
    m_state = State::AwaitAuth;
}

void InboundSession::onAuth(const wire::Fields& auth) {
    if (!m_password.isEmpty()) {
        const QByteArray expected = proof::make(m_password, proof::Role::Initiator, m_remoteNonce,
                                                m_nonce, m_remoteId, m_context.state->managerId());
        if (!proof::equal(auth.bytes("proof"_L1, wire::MacBytes), expected)) {
            refuse(u"wrong pairing code"_s);
            return;
        }
    }
    const QString purpose = auth.text("purpose"_L1, 16);
    if (purpose == "pair"_L1) {
        completePairing();
    } else if (purpose == "open"_L1) {
        openForProfile(auth);
    } else {
        throw wire::ProtocolError("unknown purpose");
    }
}

QCborMap InboundSession::withProof(QCborMap message) const {
    if (!m_password.isEmpty()) {
        message.insert(u"proof"_s, proof::make(m_password, proof::Role::Responder, m_remoteNonce,
                                               m_nonce, m_remoteId, m_context.state->managerId()));
    }
    return message;
}

void InboundSession::completePairing() {
    m_socket->send(
        FrameType::Accept,
        withProof(QCborMap{
            {u"profiles"_s, wire::encodeProfiles(m_context.state->advertisedProfiles())}}));
    m_socket->finish();
    end();
}

void InboundSession::openForProfile(const wire::Fields& auth) {
    m_sender = wire::decodeProfile(auth.map("from"_L1), m_remoteId);
    const std::optional<LanRemoteProfile> target =
        m_context.state->advertisedProfile(auth.id("to"_L1));
    if (!target) {
        refuse(u"no such profile"_s);
        return;
    }
    if (target->group != m_sender.group) {
        refuse(u"the profiles are in different groups"_s);
        return;
    }
    m_profileId = target->profileId;
    m_socket->send(FrameType::Accept, withProof({}));
    m_handshakeTimer.stop();
    m_state = State::Open;
}

void InboundSession::onBegin(const wire::Fields& begin) {
    if (m_sequence) throw wire::ProtocolError("a resource began inside another");
    m_sequence = begin.integer("sequence"_L1, 0, MaxSequence);
    m_description = begin.text("description"_L1, wire::MaxDescriptionBytes);
    m_spool = std::make_unique<ResourceSpool>(m_context.spoolFolder);
    if (!m_spool->open()) cannotStore();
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
            emit resourceArrived({m_profileId, m_sender, m_description, m_spool->release()});
            sendDone(true);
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

void InboundSession::sendDone(bool ok, const QString& reason) {
    QCborMap done{{u"sequence"_s, *m_sequence}, {u"ok"_s, ok}};
    if (!ok) done.insert(u"reason"_s, reason.left(200));
    m_socket->send(FrameType::Done, done);
}

void InboundSession::cannotStore() {
    sendDone(false, u"the receiver cannot store it: %1"_s.arg(m_spool->errorString()));
    m_spool.reset();
}

void InboundSession::refuse(const QString& reason) {
    m_socket->send(FrameType::Refuse, QCborMap{{u"reason"_s, reason}});
    m_socket->finish();
    end();
}

void InboundSession::end() {
    if (m_state == State::Over) return;
    m_state = State::Over;
    m_handshakeTimer.stop();
    m_spool.reset();
    emit ended();
}

}  // namespace lan
