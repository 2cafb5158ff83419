#pragma once

#include "tests/fakes/mail/TestAuthority.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct ssl_st;
struct ssl_ctx_st;

// Ends a script early: what the client did was not what the script expected.
struct FakeScriptFailure {
    QString message;
};

// The server side of one connection, as a script sees it. Every wait is
// bounded (5 s) and ends the script with FakeScriptFailure.
class FakeSession {
public:
    void send(const QByteArray& data);
    // Sends data one byte per write, with a short pause between the bytes.
    void sendByteAtATime(const QByteArray& data);
    // The next line from the client, without CRLF.
    QByteArray readLine();
    // Reads a line and fails the script unless it is exactly line.
    void expect(const QByteArray& line);
    // expect(command), then sends reply followed by CRLF.
    void answer(const QByteArray& command, const QByteArray& reply);
    // Reads lines up to the "." line, as sent (still dot-stuffed), each ending in CRLF.
    QByteArray readUntilDot();
    // TLS handshake as server with the identity given to the server; false
    // when the client gave up (for instance on the certificate).
    bool startTls();
    // True when the client has closed its end (after reading what is buffered).
    bool clientClosed();
    void close();

private:
    friend class FakeLineServer;
    FakeSession(int fd, int cancelFd, ssl_ctx_st* tls, QByteArrayList& received, std::mutex& mutex);
    ~FakeSession();
    qsizetype receive(char* buffer, qsizetype size);
    void waitReadable();

    int m_fd;
    int m_cancelFd;
    ssl_ctx_st* m_tlsContext;
    ssl_st* m_ssl = nullptr;
    QByteArray m_buffer;
    QByteArrayList& m_received;
    std::mutex& m_mutex;
};

// An in-process line server on 127.0.0.1 with a port of the system's choice.
// It takes one connection and runs the script on it, on a thread of its own;
// the lines the client sent are kept.
class FakeLineServer {
public:
    using Script = std::function<void(FakeSession&)>;
    // OnRequest: plain until the script calls startTls(); Implicit: TLS from the start.
    enum class Tls { OnRequest, Implicit };

    explicit FakeLineServer(Script script, std::optional<PemIdentity> identity = {}, Tls tls = Tls::OnRequest);
    ~FakeLineServer();

    quint16 port() const { return m_port; }
    // Waits for the script to end; true when it ran to its end without a failure.
    bool finish();
    QString failure() const;
    QByteArrayList received() const;

private:
    void run(Script script, Tls tls);

    int m_listenFd = -1;
    int m_cancelPipe[2] = { -1, -1 };
    quint16 m_port = 0;
    ssl_ctx_st* m_tlsContext = nullptr;
    mutable std::mutex m_mutex;
    QByteArrayList m_received;
    QString m_failure;
    bool m_completed = false;
    std::thread m_thread;
};
