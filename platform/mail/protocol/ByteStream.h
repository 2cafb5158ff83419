#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

// Where and how to open a connection to a mail server.
struct StreamOptions {
    QString host;
    quint16 port = 0;
    bool implicitTls = false;                 // TLS handshake right after the TCP connect
    QString caFile;                           // extra trusted authority (PEM); the system store is always used
    std::chrono::milliseconds timeout{30000}; // longest wait for the server at any one point
    // Each exchange (connect and greeting, a command with its whole reply, a whole DATA)
    // must also end within this allowance plus one second per floorRate bytes moved, so
    // that a server that drips a byte now and then cannot hold a call for ever.
    std::chrono::milliseconds exchangeAllowance{30000};
    qint64 floorRate = 64 * 1024; // bytes per second
};

// A blocking, bounded byte stream to one server, plain or TLS.
// Every method throws MailError on failure; a server that stalls for longer
// than the timeout, or an exchange that outlasts its deadline, is a failure.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Starts a new exchange: its overall deadline counts from now.
    virtual void beginExchange() {}
    // Writes all of data.
    virtual void write(const QByteArray& data) = 0;
    // Reads at least one byte and at most maxSize into buffer; returns 0 when
    // the server has closed the connection.
    virtual qsizetype read(char* buffer, qsizetype maxSize) = 0;
    // Upgrades a plain stream to TLS in place (STLS / STARTTLS), verifying the
    // server's certificate and host name as for implicit TLS.
    virtual void startTls() = 0;
    virtual bool isEncrypted() const = 0;
    // False once closed here or when the server has ended the connection.
    virtual bool isOpen() const = 0;
    // The local end's address as an SMTP address literal, e.g. "[127.0.0.1]".
    virtual QByteArray localAddressLiteral() const = 0;
    virtual void close() = 0;
};

// Opens streams; tests substitute their own to script or observe a connection.
class StreamFactory {
public:
    virtual ~StreamFactory() = default;
    virtual std::unique_ptr<ByteStream> open(const StreamOptions& options) = 0;
};

// TCP sockets with OpenSSL.
std::shared_ptr<StreamFactory> socketStreamFactory();
