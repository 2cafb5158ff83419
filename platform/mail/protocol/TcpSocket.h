#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>

#include <chrono>

struct StreamOptions;

// A connected TCP socket with bounded, blocking-style I/O (non-blocking
// descriptor plus poll): no single wait for the server lasts longer than the
// timeout, and no exchange longer than its overall deadline (StreamOptions).
// Never raises SIGPIPE.
class TcpSocket {
public:
    // Connects to the first reachable address of the host; throws MailError.
    // The connect starts the first exchange.
    explicit TcpSocket(const StreamOptions& options);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // The overall deadline counts from now, with nothing moved yet.
    void beginExchange();
    void sendAll(const char* data, qsizetype size);
    // Waits for data; returns the count received, 0 when the peer has closed.
    qsizetype receive(char* buffer, qsizetype maxSize);
    bool isOpen() const;
    QByteArray localAddressLiteral() const;
    void close();
    // "host:port", for error messages.
    QString endpoint() const;

private:
    void waitFor(short events, const QDeadlineTimer& idle) const;
    // Milliseconds left of the exchange's allowance for what has moved so far.
    qint64 exchangeTimeLeft() const;

    int m_fd = -1;
    QString m_host;
    quint16 m_port = 0;
    std::chrono::milliseconds m_timeout;
    std::chrono::milliseconds m_allowance;
    qint64 m_floorRate;
    QElapsedTimer m_exchange;
    qint64 m_moved = 0; // bytes sent and received in the exchange
};
