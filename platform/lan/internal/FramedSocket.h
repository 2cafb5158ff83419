#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/lan/internal/FrameCipher.h"
#include "platform/lan/internal/Wire.h"

class QTcpSocket;

namespace lan {

class CipherWorkers;

// One connected TCP socket speaking frames: bounded reads, a heartbeat while nothing is sent,
// and a close when the peer sends nothing useful or stops taking data for the idle timeout.
// Frames are unprotected during the handshake; after protect() every frame both ways is sealed
// and opened on the cipher workers, in order, and one that fails to open ends the connection.
class FramedSocket : public QObject {
    Q_OBJECT
public:
    // Takes the connected socket over.
    FramedSocket(QTcpSocket* socket, std::chrono::milliseconds idleTimeout,
                 CipherWorkers& workers, QObject* parent);
    ~FramedSocket() override;

    void send(wire::FrameType type, const QByteArray& body = {});
    void send(wire::FrameType type, const QCborMap& body);
    // Chunks whose payloads the sender has put in place (setFrame done); chunksWritten follows
    // once they are in the socket and the buffers are the sender's again.
    void sendChunks(wire::FrameBuffers chunks);
    // Every frame from now on, both ways, is protected with these keys.
    void protect(CipherKind kind, QByteArrayView sendKey, QByteArrayView receiveKey);

    // "address port" of each end, as this side sees the connection.
    QString localEndpoint() const;
    QString peerEndpoint() const;
    QHostAddress peerAddress() const;

    // The peer did something useful: its idle clock starts again.
    void touch();
    qint64 backlog() const;
    // Sends what is queued, then closes. No further signal follows.
    void finish();
    // Drops the connection at once. No further signal follows.
    void abort();

signals:
    // The frame's body is valid during the call only.
    void frameReceived(const lan::wire::Frame& frame);
    // The connection is over: broken (the peer broke the protocol, or a frame was forged), or
    // lost (closed or reset by the peer, or silent). Emitted once.
    void failed(const QString& reason, bool broken);
    void bytesWritten();
    void chunksWritten(int count);

private:
    void readFrames();
    void peerClosed();
    // The slot of the next protected frame read whole; -1 while bytes are missing or every
    // buffer is in use.
    int readSealed();
    void openFrames(std::vector<int> batch);
    void sealAndWrite(wire::FrameBuffers frames, bool chunks);
    void written(const wire::FrameBuffers& frames, bool chunks);
    void writeSealed(const char* data, qint64 size);
    void opened(const std::vector<int>& batch, const std::vector<char>& authentic);
    void checkTimes();
    void fail(const QString& reason, bool broken = false);

    QTcpSocket* m_socket;
    CipherWorkers& m_workers;
    wire::FrameReader m_reader;
    std::chrono::milliseconds m_idleTimeout;
    QTimer m_clock;
    QElapsedTimer m_sinceReceived;
    QElapsedTimer m_sinceSent;
    QElapsedTimer m_sinceWritten;
    bool m_over = false;
    bool m_closing = false;  // finish() waits for frames still being sealed
    std::shared_ptr<FramedSocket*> m_self;  // lets results from the workers find this object
    int m_sealing = 0;

    // Protected frames.
    std::shared_ptr<FrameCipher> m_sealer;
    std::shared_ptr<FrameCipher> m_opener;
    std::vector<std::shared_ptr<wire::FrameBuffer>> m_openBuffers;  // reused for every frame
    std::vector<int> m_freeSlots;
    int m_slot = -1;  // the buffer the frame being read goes to
    int m_opening = 0;  // frames with the opening thread
    bool m_peerClosed = false;
    qsizetype m_headerRead = 0;
    qsizetype m_length = 0;
    qsizetype m_bodyRead = 0;
};

}  // namespace lan
