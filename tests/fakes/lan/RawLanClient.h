#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <optional>

#include "platform/lan/LanTypes.h"
#include "platform/lan/internal/Wire.h"

// A hand-driven connection to a manager's TCP port, for tests that send what a real manager
// never would: raw bytes, broken frames, or a resource that stops half-way.
class RawLanClient {
public:
    // Connects to 127.0.0.1:port; false when that fails within the time.
    bool connectTo(quint16 port, int timeoutMs = 2000);

    void sendRaw(const QByteArray& bytes);
    void sendFrame(lan::wire::FrameType type, const QByteArray& body = {});
    void sendFrame(lan::wire::FrameType type, const QCborMap& body);
    // The next frame from the manager, or nothing when none came within the time.
    std::optional<lan::wire::Frame> nextFrame(int timeoutMs = 2000);

    // Speaks the handshake as a manager of its own would, proving code, and opens a connection
    // from `from` to the manager's profile `to`. True when the manager accepted.
    bool open(const QString& code, const LanRemoteProfile& from, const QString& to);

    // True when the manager closed the connection within the time.
    bool waitClosedByPeer(int timeoutMs);

private:
    QTcpSocket m_socket;
    lan::wire::FrameReader m_reader;
};
