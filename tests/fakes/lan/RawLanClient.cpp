#include "tests/fakes/lan/RawLanClient.h"

#include <QCborMap>
#include <QDeadlineTimer>
#include <QtEndian>

using namespace Qt::StringLiterals;
using lan::wire::FrameType;

bool RawLanClient::connectTo(quint16 port, int timeoutMs, const QHostAddress& from) {
    if (!from.isNull() && !m_socket.bind(from, 0)) return false;
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return m_socket.waitForConnected(timeoutMs);
}

void RawLanClient::sendRaw(const QByteArray& bytes) {
    m_sent.append(bytes);
    m_socket.write(bytes);
    m_socket.flush();
}

void RawLanClient::sendFrame(FrameType type, const QByteArray& body) {
    const QByteArray frame = lan::wire::encodeFrame(type, body);
    sendRaw(m_sealer ? protect(frame) : frame);
}

void RawLanClient::sendFrame(FrameType type, const QCborMap& body) {
    sendFrame(type, body.toCborValue().toCbor());
}

QByteArray sealFrames(lan::FrameCipher& sealer, const QByteArray& frames) {
    QByteArray out;
    qsizetype at = 0;
    while (at + 4 <= frames.size()) {
        const quint32 length = qFromBigEndian<quint32>(frames.constData() + at);
        if (length == 0 || length > lan::wire::MaxPlainFrame) break;
        const qsizetype available = std::min<qsizetype>(length, frames.size() - at - 4);
        lan::wire::FrameBuffer buffer(length - 1);
        std::copy_n(frames.constData() + at + 4, available, buffer.bytes.data() + 4);
        const qsizetype size = sealer.seal(buffer.bytes.data(), length);
        if (available < qsizetype(length)) {  // cut short: the sealed length, then the bytes
            out.append(buffer.bytes.first(4)).append(frames.sliced(at + 4, available));
            return out;
        }
        out.append(buffer.bytes.first(size));
        at += 4 + length;
    }
    return out + frames.sliced(at);
}

std::optional<lan::wire::Frame> RawLanClient::nextFrame(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (!m_opener) {
            if (auto frame = m_reader.read(m_socket)) return frame;
        } else if (auto content = m_reader.readContent(m_socket)) {
            m_lastBody = *content;
            if (!m_opener->open(m_reader.header(), m_lastBody.data(), m_lastBody.size())) {
                return std::nullopt;
            }
            const auto frame = lan::wire::decodeFrame(m_lastBody.constData(),
                                                      m_lastBody.size() - lan::wire::TagBytes);
            return lan::wire::Frame{frame.type, QByteArray(frame.body.constData(), frame.body.size())};
        }
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(deadline.remainingTime()))) {
            return std::nullopt;
        }
    }
}

std::optional<lan::wire::Frame> RawLanClient::hello(const LanRemoteProfile& from,
                                                    const QString& to) {
    m_hello = QCborMap{{u"version"_s, lan::wire::ProtocolVersion},
                       {u"id"_s, from.managerId},
                       {u"text"_s, u"raw client"_s},
                       {u"port"_s, 9},
                       {u"nonce"_s, lan::pake::randomBytes(lan::wire::NonceBytes)},
                       {u"purpose"_s, u"open"_s},
                       {u"from"_s, from.profileId},
                       {u"to"_s, to},
                       {u"aes"_s, false}}
                  .toCborValue()
                  .toCbor();
    sendFrame(FrameType::Hello, m_hello);
    const auto reply = nextFrame();
    if (reply && reply->type == FrameType::Challenge) {
        m_challenge = reply->body;
        if (alterChallenge) alterChallenge(m_challenge);
        m_auth = lan::wire::Fields(m_challenge).boolean("auth"_L1);
    }
    return reply;
}

std::optional<lan::wire::Frame> RawLanClient::share(const QString& code) {
    if (m_challenge.isEmpty()) return std::nullopt;
    const QByteArray channel = lan::pake::channel(
        lan::pake::endpoint(m_socket.localAddress(), m_socket.localPort()),
        lan::pake::endpoint(m_socket.peerAddress(), m_socket.peerPort()), m_hello, m_challenge);
    m_exchange = std::make_unique<lan::pake::Exchange>(m_auth ? code : QString(), channel,
                                                       lan::pake::Side::Caller);
    sendFrame(FrameType::Share, QCborMap{{u"share"_s, m_exchange->share()}});
    return nextFrame();
}

bool RawLanClient::open(const QString& code, const LanRemoteProfile& from, const QString& to,
                        bool confirm) {
    const auto challenge = hello(from, to);
    if (!challenge || challenge->type != FrameType::Challenge) return false;
    const auto answer = share(code);
    if (!answer || answer->type != FrameType::Answer) return false;
    if (!confirm) return true;
    const lan::wire::Fields answerFields(answer->body);
    const auto keys = m_exchange->finish(answerFields.bytes("share"_L1, lan::pake::ShareBytes));
    if (!keys) return false;
    // Confirms even when the manager's confirmation shows the codes differ, as a guesser would.
    sendFrame(FrameType::Confirm, QCborMap{{u"confirm"_s, keys->callerConfirm}});
    if (!lan::pake::equal(answerFields.bytes("confirm"_L1, lan::pake::ConfirmBytes),
                          keys->answererConfirm)) {
        return false;
    }
    m_sealer = std::make_unique<lan::FrameCipher>(lan::CipherKind::XChaCha20Poly1305,
                                                  lan::pake::view(keys->callerToAnswerer));
    m_opener = std::make_unique<lan::FrameCipher>(lan::CipherKind::XChaCha20Poly1305,
                                                  lan::pake::view(keys->answererToCaller));
    m_reader.setSealed(true);
    sendFrame(FrameType::Open, QCborMap{{u"from"_s, lan::wire::encodeProfile(from)}});
    const auto welcome = nextFrame();
    return welcome && welcome->type == FrameType::Welcome;
}

bool RawLanClient::waitClosedByPeer(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        m_socket.waitForReadyRead(int(deadline.remainingTime()));
        m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}
