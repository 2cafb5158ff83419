#include "platform/lan/internal/FramedSocket.h"

#include <QTcpSocket>
#include <algorithm>

namespace lan {

using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {
// Qt's own read buffer never holds more than this; the reader takes frame by frame from it.
constexpr qint64 ReadBufferSize = 256 * 1024;
}  // namespace

FramedSocket::FramedSocket(QTcpSocket* socket, milliseconds idleTimeout, QObject* parent)
    : QObject(parent), m_socket(socket), m_idleTimeout(idleTimeout) {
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
    connect(m_socket, &QTcpSocket::disconnected, this,
            [this] { fail(u"the other side closed the connection"_s); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { fail(m_socket->errorString()); });
    connect(&m_clock, &QTimer::timeout, this, &FramedSocket::checkTimes);
    m_clock.start(std::max(milliseconds(20), m_idleTimeout / 6));
    // Bytes may have arrived before this object took the socket over.
    QMetaObject::invokeMethod(this, &FramedSocket::readFrames, Qt::QueuedConnection);
}

FramedSocket::~FramedSocket() { m_over = true; }

void FramedSocket::send(wire::FrameType type, const QByteArray& body) {
    if (m_over) return;
    if (backlog() == 0) m_sinceWritten.start();  // the stall clock runs only while data waits
    m_socket->write(wire::encodeFrame(type, body));
    m_sinceSent.start();
}

void FramedSocket::send(wire::FrameType type, const QCborMap& body) {
    send(type, body.toCborValue().toCbor());
}

void FramedSocket::touch() { m_sinceReceived.start(); }

qint64 FramedSocket::backlog() const { return m_socket ? m_socket->bytesToWrite() : 0; }

void FramedSocket::finish() {
    if (m_over) return;
    m_over = true;
    m_clock.stop();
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
    if (m_over) return;
    m_over = true;
    m_clock.stop();
    m_socket->abort();
}

void FramedSocket::readFrames() {
    while (!m_over) {
        std::optional<wire::Frame> frame;
        try {
            frame = m_reader.read(*m_socket);
        } catch (const wire::ProtocolError& error) {
            fail(QString::fromUtf8(error.what()));
            return;
        }
        if (!frame) return;
        emit frameReceived(*frame);
    }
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

void FramedSocket::fail(const QString& reason) {
    if (m_over) return;
    abort();
    emit failed(reason);
}

}  // namespace lan
