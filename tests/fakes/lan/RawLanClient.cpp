#include "tests/fakes/lan/RawLanClient.h"

#include <QCborMap>
#include <QDeadlineTimer>
#include <QUuid>

#include "platform/lan/internal/Proof.h"

using namespace Qt::StringLiterals;
using lan::wire::FrameType;

bool RawLanClient::connectTo(quint16 port, int timeoutMs) {
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return m_socket.waitForConnected(timeoutMs);
}

void RawLanClient::sendRaw(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
}

void RawLanClient::sendFrame(FrameType type, const QByteArray& body) {
    sendRaw(lan::wire::encodeFrame(type, body));
}

void RawLanClient::sendFrame(FrameType type, const QCborMap& body) {
    sendRaw(lan::wire::encodeFrame(type, body));
}

std::optional<lan::wire::Frame> RawLanClient::nextFrame(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (auto frame = m_reader.read(m_socket)) return frame;
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(deadline.remainingTime()))) {
            return std::nullopt;
        }
    }
}

bool RawLanClient::open(const QString& code, const LanRemoteProfile& from, const QString& to) {
    const QByteArray nonce = lan::proof::newNonce();
    sendFrame(FrameType::Hello, QCborMap{{u"version"_s, lan::wire::ProtocolVersion},
                                         {u"id"_s, from.managerId},
                                         {u"text"_s, u"raw client"_s},
                                         {u"port"_s, 9},
                                         {u"nonce"_s, nonce}});
    const auto challenge = nextFrame();
    if (!challenge || challenge->type != FrameType::Challenge) return false;
    const lan::wire::Fields fields(challenge->body);
    const QString managerId = fields.id("id"_L1);
    const QByteArray theirNonce = fields.bytes("nonce"_L1, lan::wire::NonceBytes);
    QCborMap auth{
        {u"purpose"_s, u"open"_s}, {u"from"_s, lan::wire::encodeProfile(from)}, {u"to"_s, to}};
    if (fields.boolean("auth"_L1)) {
        auth.insert(u"proof"_s, lan::proof::make(code, lan::proof::Role::Initiator, nonce,
                                                 theirNonce, from.managerId, managerId));
    }
    sendFrame(FrameType::Auth, auth);
    const auto accept = nextFrame();
    return accept && accept->type == FrameType::Accept;
}

bool RawLanClient::waitClosedByPeer(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        m_socket.waitForReadyRead(int(deadline.remainingTime()));
        m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}
