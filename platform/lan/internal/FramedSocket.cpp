#include "platform/lan/internal/FramedSocket.h"

#include <QTcpSocket>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

#include "platform/lan/internal/CipherWorkers.h"
#include "platform/lan/internal/Pake.h"

namespace lan {

using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {
// Qt's own read buffer never holds more than this; the reader takes frame by frame from it.
constexpr qint64 ReadBufferSize = 256 * 1024;
// Protected frames read ahead of the one being opened; also the buffers kept for them.
constexpr int OpenAhead = 16;
}  // namespace

FramedSocket::FramedSocket(QTcpSocket* socket, milliseconds idleTimeout, CipherWorkers& workers,
                           QObject* parent)
    : QObject(parent),
      m_socket(socket),
      m_workers(workers),
      m_idleTimeout(idleTimeout),
      m_self(std::make_shared<FramedSocket*>(this)) {
    m_socket->setParent(this);
    m_socket->setReadBufferSize(ReadBufferSize);
    m_sinceReceived.start();
    m_sinceSent.start();
    m_sinceWritten.start();
    connect(m_socket, &QTcpSocket::readyRead, this, &FramedSocket::readFrames);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        m_sinceWritten.start();
        emit bytesWritten();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &FramedSocket::peerClosed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            peerClosed();
        } else {
            fail(m_socket->errorString());
        }
    });
    connect(&m_clock, &QTimer::timeout, this, &FramedSocket::checkTimes);
    m_clock.start(std::max(milliseconds(20), m_idleTimeout / 6));
    // Bytes may have arrived before this object took the socket over.
    QMetaObject::invokeMethod(this, &FramedSocket::readFrames, Qt::QueuedConnection);
}

FramedSocket::~FramedSocket() {
    m_over = true;
    m_self.reset();
}

QString FramedSocket::localEndpoint() const {
    return pake::endpoint(m_socket->localAddress(), m_socket->localPort());
}

QString FramedSocket::peerEndpoint() const {
    return pake::endpoint(m_socket->peerAddress(), m_socket->peerPort());
}

QHostAddress FramedSocket::peerAddress() const { return m_socket->peerAddress(); }

void FramedSocket::send(wire::FrameType type, const QByteArray& body) {
    if (m_over) return;
    if (!m_sealer) {
        if (backlog() == 0) m_sinceWritten.start();  // the stall clock runs only while data waits
        m_socket->write(wire::encodeFrame(type, body));
    } else {
        Q_ASSERT(body.size() <= wire::MaxFrameBody);
        auto frame = std::make_shared<wire::FrameBuffer>(body.size());
        std::copy(body.cbegin(), body.cend(), frame->body());
        frame->setFrame(type, body.size());
        sealAndWrite({std::move(frame)}, false);
    }
    m_sinceSent.start();
}

void FramedSocket::send(wire::FrameType type, const QCborMap& body) {
    send(type, body.toCborValue().toCbor());
}

void FramedSocket::sendChunks(wire::FrameBuffers chunks) {
    if (m_over || !m_sealer) return;
    sealAndWrite(std::move(chunks), true);
    m_sinceSent.start();
}

void FramedSocket::protect(CipherKind kind, QByteArrayView sendKey, QByteArrayView receiveKey) {
    m_sealer = std::make_shared<FrameCipher>(kind, sendKey);
    m_opener = std::make_shared<FrameCipher>(kind, receiveKey);
    for (int slot = 0; slot < OpenAhead; ++slot) {
        m_openBuffers.push_back(std::make_shared<wire::FrameBuffer>());
        m_freeSlots.push_back(slot);
    }
}

// Frames travel to the workers and back in batches: every hop between threads costs a wake-up.
void FramedSocket::sealAndWrite(wire::FrameBuffers frames, bool chunks) {
    ++m_sealing;
    m_workers.seal([sealer = m_sealer, frames = std::move(frames), chunks,
                    self = std::weak_ptr(m_self)]() -> std::function<void()> {
        for (const auto& frame : frames) {
            frame->sealedSize = sealer->seal(frame->bytes.data(), frame->plainSize);
        }
        return [self, frames, chunks] {
            if (const auto alive = self.lock()) (*alive)->written(frames, chunks);
        };
    });
}

void FramedSocket::written(const wire::FrameBuffers& frames, bool chunks) {
    --m_sealing;
    if (!m_socket || (m_over && !m_closing)) return;
    if (backlog() == 0) m_sinceWritten.start();
    for (const auto& frame : frames) writeSealed(frame->bytes.constData(), frame->sealedSize);
    if (chunks && !m_over) emit chunksWritten(int(frames.size()));
    if (m_closing && m_sealing == 0) finish();
}

// While nothing waits in the socket's own buffer, a sealed frame goes to the system straight
// from its buffer, and only what the system does not take at once is queued there. Queued
// whole, every frame was copied into memory that is allocated as the queue grows and freed as
// it drains; the allocator gave that memory back to the system and faulted it in again for
// each frame, which cut a large send to a third of its speed in some processes.
void FramedSocket::writeSealed(const char* data, qint64 size) {
    qint64 sent = 0;
    // What goes this way raises no bytesWritten: the chunk and End accounting rests on
    // chunksWritten and on what waits in the socket's buffer, not on that signal.
#if defined(Q_OS_UNIX) && defined(MSG_NOSIGNAL)
    if (m_socket->bytesToWrite() == 0) {
        // A failure is left to the socket, which meets it on its own write and reports it.
        const ssize_t put = ::send(int(m_socket->socketDescriptor()), data, size_t(size),
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0) sent = put;
    }
#endif
    if (sent < size) m_socket->write(data + sent, size - sent);
}

void FramedSocket::peerClosed() {
    // What the peer sent before it closed is still taken: frames being opened, then the rest.
    m_peerClosed = true;
    readFrames();
    if (m_opening == 0) fail(u"the other side closed the connection"_s);
}

void FramedSocket::touch() { m_sinceReceived.start(); }

qint64 FramedSocket::backlog() const { return m_socket ? m_socket->bytesToWrite() : 0; }

void FramedSocket::finish() {
    if (!m_socket || (m_over && !m_closing)) return;
    m_over = true;
    m_clock.stop();
    if (m_sealing > 0) {
        // Frames still being sealed go out first; meanwhile this object outlives its owner
        // (the owner's owner cleans up at the latest), for the idle limit at most.
        if (!m_closing) {
            m_closing = true;
            setParent(parent() ? parent()->parent() : nullptr);
            QTimer::singleShot(m_idleTimeout, this, &QObject::deleteLater);
        }
        return;
    }
    if (std::exchange(m_closing, false)) deleteLater();
    // The socket outlives this object until what is queued has gone out, or the idle limit.
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_idleTimeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

void FramedSocket::abort() {
    if (!m_socket || (m_over && !m_closing)) return;
    m_over = true;
    m_closing = false;
    m_clock.stop();
    m_socket->abort();
}

void FramedSocket::readFrames() {
    std::vector<int> whole;  // protected frames read, to be opened
    try {
        while (!m_over) {
            if (m_opener) {
                const int slot = readSealed();
                if (slot < 0) break;
                whole.push_back(slot);
                continue;
            }
            const std::optional<wire::Frame> frame = m_reader.read(*m_socket);
            if (!frame) break;
            emit frameReceived(*frame);
        }
    } catch (const wire::ProtocolError& error) {
        fail(QString::fromUtf8(error.what()), true);
    }
    if (!whole.empty()) openFrames(std::move(whole));
}

int FramedSocket::readSealed() {
    if (m_slot < 0) {
        if (m_freeSlots.empty()) return -1;  // resumes when frames have been opened
        m_slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    }
    char* frame = m_openBuffers[size_t(m_slot)]->bytes.data();
    if (m_headerRead < FrameCipher::HeaderBytes) {
        // Nothing more to read gives -1 once the peer has closed; its signals tell the rest.
        const qint64 got = m_socket->read(frame + m_headerRead, FrameCipher::HeaderBytes - m_headerRead);
        if (got <= 0) return -1;
        m_headerRead += got;
        if (m_headerRead < FrameCipher::HeaderBytes) return -1;
        m_length = wire::checkedLength(frame, true);
        m_bodyRead = 0;
    }
    const qint64 got = m_socket->read(frame + FrameCipher::HeaderBytes + m_bodyRead, m_length - m_bodyRead);
    if (got <= 0) return -1;
    m_bodyRead += got;
    if (m_bodyRead < m_length) return -1;
    m_openBuffers[size_t(m_slot)]->sealedSize = m_length;
    m_headerRead = 0;
    return std::exchange(m_slot, -1);
}

void FramedSocket::openFrames(std::vector<int> batch) {
    m_opening += int(batch.size());
    wire::FrameBuffers frames;
    for (int slot : batch) frames.push_back(m_openBuffers[size_t(slot)]);
    m_workers.open([opener = m_opener, frames = std::move(frames), batch = std::move(batch),
                    self = std::weak_ptr(m_self)]() -> std::function<void()> {
        std::vector<char> authentic;
        for (const auto& frame : frames) {
            char* data = frame->bytes.data();
            // After one fails the rest cannot open either: the counter did not move on.
            authentic.push_back(
                opener->open(data, data + FrameCipher::HeaderBytes, frame->sealedSize));
        }
        return [self, batch, authentic] {
            if (const auto alive = self.lock()) (*alive)->opened(batch, authentic);
        };
    });
}

void FramedSocket::opened(const std::vector<int>& batch, const std::vector<char>& authentic) {
    m_opening -= int(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        const int slot = batch[i];
        if (m_over) {
            m_freeSlots.push_back(slot);
            continue;
        }
        if (!authentic[i]) {
            m_freeSlots.push_back(slot);
            fail(u"a frame failed its authentication"_s, true);
            continue;
        }
        try {
            const auto& buffer = m_openBuffers[size_t(slot)];
            emit frameReceived(wire::decodeFrame(buffer->bytes.constData() + FrameCipher::HeaderBytes,
                                                 buffer->sealedSize - FrameCipher::TagBytes));
        } catch (const wire::ProtocolError& error) {
            fail(QString::fromUtf8(error.what()), true);
        }
        m_freeSlots.push_back(slot);
    }
    readFrames();  // reading may have waited for these buffers
    if (m_peerClosed && m_opening == 0) fail(u"the other side closed the connection"_s);
}

void FramedSocket::checkTimes() {
    if (milliseconds(m_sinceReceived.elapsed()) > m_idleTimeout) {
        fail(u"nothing arrived for %1 ms"_s.arg(m_idleTimeout.count()));
    } else if (backlog() > 0 && milliseconds(m_sinceWritten.elapsed()) > m_idleTimeout) {
        fail(u"the other side stopped taking data"_s);
    } else if (milliseconds(m_sinceSent.elapsed()) > m_idleTimeout / 3) {
        send(wire::FrameType::Ping);
    }
}

void FramedSocket::fail(const QString& reason, bool broken) {
    if (m_over) return;
    abort();
    emit failed(reason, broken);
}

}  // namespace lan
