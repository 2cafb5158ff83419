#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>

// A connected TCP socket with bounded, blocking-style I/O (non-blocking
// descriptor plus poll): no single wait for the server lasts longer than the
// timeout. Never raises SIGPIPE.
class TcpSocket {
public:
    // Connects to the first reachable address of host; throws MailError.
    TcpSocket(const QString& host, quint16 port, std::chrono::milliseconds timeout);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    void sendAll(const char* data, qsizetype size);
    // Waits for data; returns the count received, 0 when the peer has closed.
    qsizetype receive(char* buffer, qsizetype maxSize);
    bool isOpen() const;
    QByteArray localAddressLiteral() const;
    void close();
    // "host:port", for error messages.
    QString endpoint() const;

private:
    void waitFor(short events, const QDeadlineTimer& deadline) const;

    int m_fd = -1;
    QString m_host;
    quint16 m_port = 0;
    std::chrono::milliseconds m_timeout;
};
