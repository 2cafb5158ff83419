#include "tests/fakes/cloud/FakeHttpServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include "tests/fakes/cloud/FakeHttp1Connection.h"
#include "tests/fakes/cloud/FakeHttp2Connection.h"

FakeHttpResponse FakeHttpResponse::json(int status, const QJsonObject& object) {
    FakeHttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

FakeHttpResponse FakeHttpResponse::text(int status, const QByteArray& text) {
    FakeHttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = text;
    return response;
}

FakeHttpResponse FakeHttpResponse::redirect(const QUrl& location, int status) {
    FakeHttpResponse response;
    response.status = status;
    response.headers = {{"Location", location.toEncoded()}};
    return response;
}

FakeHttpResponse FakeHttpResponse::file(const QString& path) {
    FakeHttpResponse response;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.filePath = path;
    return response;
}

FakeHttpResponse FakeHttpResponse::cutOff() {
    FakeHttpResponse response;
    response.cut = true;
    return response;
}

QSslConfiguration fakeServerTls(const QByteArray& certificatePem, const QByteArray& keyPem) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificatePem));
    tls.setPrivateKey(QSslKey(keyPem, QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

FakeHttpServer::FakeHttpServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(std::make_unique<QTcpServer>()) {
    watch();
}

void FakeHttpServer::watch() {
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            // A TLS socket is handed over once its handshake is done, ALPN included.
            const auto* tls = qobject_cast<QSslSocket*>(socket);
            if (tls && tls->sslConfiguration().nextNegotiatedProtocol() ==
                           QSslConfiguration::ALPNProtocolHTTP2)
                new FakeHttp2Connection(this, handler_, socket);
            else
                new FakeHttp1Connection(this, handler_, socket);
        }
    });
}

void FakeHttpServer::setTls(const QSslConfiguration& configuration, FakeHttp2 http2) {
    QSslConfiguration offered = configuration;
    offered.setAllowedNextProtocols(
        http2 == FakeHttp2::Offered
            ? QList<QByteArray>{QSslConfiguration::ALPNProtocolHTTP2,
                                QSslConfiguration::NextProtocolHttp1_1}
            : QList<QByteArray>{QSslConfiguration::NextProtocolHttp1_1});
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(offered);
    server_ = std::move(server);
    tls_ = true;
    watch();
}

bool FakeHttpServer::listen() { return server_->listen(QHostAddress::LocalHost, 0); }

QUrl FakeHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? u"https" : u"http").arg(port()));
}
