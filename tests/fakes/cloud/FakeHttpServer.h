#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <utility>

struct FakeHttpRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QByteArray path;    // still percent-encoded
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;                        // when small enough to keep in memory
    QString bodyFile;                       // a temporary file holding a larger body, else empty
    qint64 bodySize = 0;
    bool http2 = false;  // came over HTTP/2

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

struct FakeHttpResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString filePath;  // streamed from disk instead of `body` when set
    bool cut = false;  // no answer: the connection (HTTP/1.1) or the stream (HTTP/2) is cut
    int delayMs = 0;   // the answer starts this long after the request is in
    int dripMs = 0;    // HTTP/1.1: the body goes one byte at a time, this long apart

    static FakeHttpResponse json(int status, const QJsonObject& object);
    static FakeHttpResponse text(int status, const QByteArray& text);
    static FakeHttpResponse redirect(const QUrl& location, int status = 302);
    static FakeHttpResponse file(const QString& path);
    // An answer lost on its way back.
    static FakeHttpResponse cutOff();
};

// Whether a TLS server offers HTTP/2 (by ALPN) next to HTTP/1.1.
enum class FakeHttp2 { NotOffered, Offered };

// A TLS configuration for serving with this certificate and EC key (PEM); clients show no
// certificate.
QSslConfiguration fakeServerTls(const QByteArray& certificatePem, const QByteArray& keyPem);

// A small HTTP server on 127.0.0.1 for tests and benchmarks: HTTP/1.1 (plain or TLS) with
// connections kept open between requests, and HTTP/2 over TLS where the client negotiates it.
// Large request bodies are spooled to disk, responses streamed with back-pressure; one handler
// answers the requests of both protocols.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

    explicit FakeHttpServer(Handler handler, QObject* parent = nullptr);

    // Serves over TLS with this configuration (before listen()).
    void setTls(const QSslConfiguration& configuration, FakeHttp2 http2 = FakeHttp2::NotOffered);
    // Listens on 127.0.0.1 on a free port.
    bool listen();
    quint16 port() const { return server_->serverPort(); }
    // From now on request bodies are left unread over HTTP/1.1: the client's sending stalls
    // once the connection's buffers are full.
    void stallRequestBodies() { stallsBodies_ = true; }
    bool stallsBodies() const { return stallsBodies_; }
    QUrl baseUrl() const;

private:
    Handler handler_;
    void watch();

    std::unique_ptr<QTcpServer> server_;  // a QSslServer after setTls()
    bool tls_ = false;
    bool stallsBodies_ = false;
};
