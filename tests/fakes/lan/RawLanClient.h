#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>

#include "platform/lan/LanTypes.h"
#include "platform/lan/internal/FrameCipher.h"
#include "platform/lan/internal/Pake.h"
#include "platform/lan/internal/Wire.h"

// Unprotected frames as encodeFrame writes them, turned into what would go out once the
// connection is protected: each whole frame sealed in turn; a frame cut short keeps its sealed
// length and its bytes as they are; a length no frame can have is left alone.
QByteArray sealFrames(lan::FrameCipher& sealer, const QByteArray& frames);

// A hand-driven connection to a manager's TCP port, for tests that send what a real manager
// never would: raw bytes, broken or altered frames, replays, or a resource that stops half-way.
// It speaks the handshake with the layer's own exchange and frame protection.
class RawLanClient {
public:
    // Connects to 127.0.0.1:port, from `from` when given; false when that fails within the time.
    bool connectTo(quint16 port, int timeoutMs = 2000, const QHostAddress& from = {});

    void sendRaw(const QByteArray& bytes);
    // Unprotected before the handshake has finished, protected after.
    void sendFrame(lan::wire::FrameType type, const QByteArray& body = {});
    void sendFrame(lan::wire::FrameType type, const QCborMap& body);
    // sealFrames with this connection's sealer.
    QByteArray protect(const QByteArray& frames) { return sealFrames(*m_sealer, frames); }
    // The next frame from the manager, or nothing when none came within the time.
    std::optional<lan::wire::Frame> nextFrame(int timeoutMs = 2000);

    // Runs the handshake as a manager of its own would, with `code`, and opens a connection from
    // `from` to the manager's profile `to`. True when the manager accepted. With confirm false it
    // stops once the manager has answered the share, as someone who only wants that answer.
    bool open(const QString& code, const LanRemoteProfile& from, const QString& to,
              bool confirm = true);
    // The first steps of open() one at a time, for tests that interleave them across
    // connections. hello sends the Hello and returns the manager's reply (Challenge or Refuse);
    // share sends the share for `code` on that Challenge and returns the reply (Answer or
    // Refuse); nothing when no reply came, or there was no Challenge to answer.
    std::optional<lan::wire::Frame> hello(const LanRemoteProfile& from, const QString& to);
    std::optional<lan::wire::Frame> share(const QString& code);
    // Changes the Challenge as it arrives, as someone on the way could; before hello().
    std::function<void(QByteArray& body)> alterChallenge;
    // Everything this client sent so far, as it went out.
    const QByteArray& sent() const { return m_sent; }

    // True when the manager closed the connection within the time.
    bool waitClosedByPeer(int timeoutMs);

private:
    QTcpSocket m_socket;
    lan::wire::FrameReader m_reader;
    std::unique_ptr<lan::FrameCipher> m_sealer;
    std::unique_ptr<lan::FrameCipher> m_opener;
    QByteArray m_sent;
    QByteArray m_lastBody;
    QByteArray m_hello;
    QByteArray m_challenge;  // its body, once one came
    bool m_auth = false;     // the manager asked for a code
    std::unique_ptr<lan::pake::Exchange> m_exchange;
};
