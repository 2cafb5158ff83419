#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class TcpSocket;
struct ssl_st;
struct ssl_ctx_st;

// A TLS client session over a connected TcpSocket. The handshake verifies the
// server's chain against the system trust store (plus an optional extra
// authority file) and the host name; any failure throws MailError saying what
// failed. OpenSSL talks to memory buffers only, all socket I/O goes through
// TcpSocket so that its timeouts hold and no SIGPIPE is raised.
class TlsSession {
public:
    TlsSession(TcpSocket& socket, const QString& host, const QString& caFile);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    void write(const QByteArray& data);
    // Returns 0 when the server has closed the connection.
    qsizetype read(char* buffer, qsizetype maxSize);
    // Sends close_notify without waiting for the server's.
    void shutdown();

private:
    enum class Stage { Handshake, Read, Write };
    // Runs one OpenSSL call to completion, moving bytes between the memory
    // buffers and the socket; returns the call's result, 0 at end of stream.
    template <typename Operation>
    int drive(Stage stage, Operation operation);
    void flushOutput();
    [[noreturn]] void fail(Stage stage) const;

    struct ContextDeleter {
        void operator()(ssl_ctx_st* context) const;
    };
    struct SslDeleter {
        void operator()(ssl_st* ssl) const;
    };

    TcpSocket& m_socket;
    std::unique_ptr<ssl_ctx_st, ContextDeleter> m_context;
    std::unique_ptr<ssl_st, SslDeleter> m_ssl;
};
