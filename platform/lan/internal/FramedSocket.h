#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>

#include "platform/lan/internal/Wire.h"

class QTcpSocket;

namespace lan {

// One connected TCP socket speaking frames: bounded reads, a heartbeat while nothing is sent,
// and a close when the peer sends nothing useful or stops taking data for the idle timeout.
class FramedSocket : public QObject {
    Q_OBJECT
public:
    // Takes the connected socket over.
    FramedSocket(QTcpSocket* socket, std::chrono::milliseconds idleTimeout, QObject* parent);
    ~FramedSocket() override;

    void send(wire::FrameType type, const QByteArray& body = {});
    void send(wire::FrameType type, const QCborMap& body);
    // The peer did something useful: its idle clock starts again.
    void touch();
    qint64 backlog() const;
    // Sends what is queued, then closes. No further signal follows.
    void finish();
    // Drops the connection at once. No further signal follows.
    void abort();

signals:
    void frameReceived(const lan::wire::Frame& frame);
    // The connection is over: broken protocol, timeout or closed by the peer. Emitted once.
    void failed(const QString& reason);
    void bytesWritten();

private:
    void readFrames();
    void checkTimes();
    void fail(const QString& reason);

    QTcpSocket* m_socket;
    wire::FrameReader m_reader;
    std::chrono::milliseconds m_idleTimeout;
    QTimer m_clock;
    QElapsedTimer m_sinceReceived;
    QElapsedTimer m_sinceSent;
    QElapsedTimer m_sinceWritten;
    bool m_over = false;
};

}  // namespace lan
