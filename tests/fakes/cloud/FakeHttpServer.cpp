#include "tests/fakes/cloud/FakeHttpServer.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <memory>

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qint64 kMaxBody = qint64(1) << 30;
constexpr qint64 kSpoolThreshold = 64 * 1024 * 1024;  // larger bodies go to disk
constexpr qint64 kWriteSlice = 256 * 1024;

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 308:
            return "Resume Incomplete";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

}  // namespace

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

// One accepted connection: reads a request, answers it, and takes the next one while the
// client keeps the connection (HTTP/1.1), else closes.
class FakeHttpConnection : public QObject {
public:
    FakeHttpConnection(FakeHttpServer& server, QTcpSocket* socket)
        : QObject(&server), server_(server), socket_(socket) {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &FakeHttpConnection::read);
        connect(socket_, &QTcpSocket::bytesWritten, this, &FakeHttpConnection::writeMore);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    void read() {
        if (answered_) {
            // The next request on a kept connection waits until this answer is on its way.
            if (!keepAlive_) socket_->readAll();
            return;
        }
        if (!headDone_) {
            head_ += socket_->read(kMaxHead - head_.size() + 4);
            const qsizetype end = head_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (head_.size() > kMaxHead) fail(400);
                return;
            }
            const QByteArray rest = head_.mid(end + 4);
            head_.truncate(end);
            if (!parseHead()) return;
            headDone_ = true;
            if (!rest.isEmpty() && !take(rest)) return;
        }
        while (socket_->bytesAvailable() > 0 && received_ < request_.bodySize) {
            if (!take(socket_->read(
                    std::min<qint64>(socket_->bytesAvailable(), request_.bodySize - received_))))
                return;
        }
        if (received_ == request_.bodySize) respond();
    }

    bool parseHead() {
        const QList<QByteArray> lines = head_.split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3) {
            fail(400);
            return false;
        }
        request_.method = requestLine[0];
        // As the services' hosts do: HTTP/1.1 connections stay open unless the client closes.
        keepAlive_ = requestLine[2] == "HTTP/1.1";
        request_.target = requestLine[1];
        const qsizetype question = request_.target.indexOf('?');
        request_.path = question < 0 ? request_.target : request_.target.left(question);
        if (question >= 0)
            request_.query = QUrlQuery(QString::fromLatin1(request_.target.mid(question + 1)));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request_.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                        lines[i].mid(colon + 1).trimmed());
        }
        const QByteArray length = request_.header("Content-Length");
        const bool sendsBody = request_.method == "POST" || request_.method == "PUT" ||
                               request_.method == "PATCH";
        // As the services' front ends do: a body only with its length.
        if (request_.header("Connection").toLower() == "close") keepAlive_ = false;
        if (request_.headers.contains("transfer-encoding") || (sendsBody && length.isEmpty())) {
            fail(411);
            return false;
        }
        bool ok = true;
        request_.bodySize = length.isEmpty() ? 0 : length.toLongLong(&ok);
        if (!ok || request_.bodySize < 0 || request_.bodySize > kMaxBody) {
            fail(413);
            return false;
        }
        if (request_.bodySize > kSpoolThreshold) {
            spool_ = std::make_unique<QTemporaryFile>();
            if (!spool_->open()) {
                fail(507);
                return false;
            }
            request_.bodyFile = spool_->fileName();
        } else {
            request_.body.reserve(request_.bodySize);
        }
        return true;
    }

    bool take(const QByteArray& data) {
        received_ += data.size();
        if (!spool_) {
            request_.body += data;
            return true;
        }
        if (spool_->write(data) != data.size()) {
            fail(507);
            return false;
        }
        return true;
    }

    // Makes ready for the next request on this connection and reads it if it is there.
    void nextRequest() {
        head_.clear();
        headDone_ = false;
        answered_ = false;
        request_ = {};
        received_ = 0;
        spool_.reset();
        if (socket_->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &FakeHttpConnection::read, Qt::QueuedConnection);
    }

    void respond() {
        answered_ = true;
        if (spool_) spool_->flush();
        send(server_.handler_(request_));
    }

    void fail(int status) {
        answered_ = true;
        keepAlive_ = false;
        send(FakeHttpResponse::text(status, "bad request"));
    }

    void send(const FakeHttpResponse& response) {
        qint64 length = response.body.size();
        if (!response.filePath.isEmpty()) {
            file_ = std::make_unique<QFile>(response.filePath);
            if (!file_->open(QIODevice::ReadOnly)) {
                file_.reset();
                send(FakeHttpResponse::text(500, "content missing"));
                return;
            }
            length = file_->size();
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                          reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: " +
                (keepAlive_ ? "keep-alive" : "close") + "\r\n\r\n";
        socket_->write(head + response.body);
        writeMore();
    }

    void writeMore() {
        if (!answered_ || closing_) return;
        while (file_ && socket_->bytesToWrite() < 4 * kWriteSlice) {
            const QByteArray slice = file_->read(kWriteSlice);
            if (slice.isEmpty()) {
                file_.reset();
                break;
            }
            socket_->write(slice);
        }
        if (!file_) {
            if (keepAlive_) {
                nextRequest();
                return;
            }
            closing_ = true;
            socket_->disconnectFromHost();
        }
    }

    FakeHttpServer& server_;
    QTcpSocket* socket_;
    QByteArray head_;
    bool headDone_ = false;
    bool answered_ = false;
    bool closing_ = false;
    bool keepAlive_ = false;
    FakeHttpRequest request_;
    qint64 received_ = 0;
    std::unique_ptr<QTemporaryFile> spool_;
    std::unique_ptr<QFile> file_;
};

FakeHttpServer::FakeHttpServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(std::make_unique<QTcpServer>()) {
    watch();
}

void FakeHttpServer::watch() {
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection())
            new FakeHttpConnection(*this, socket);
    });
}

void FakeHttpServer::setTls(const QSslConfiguration& configuration) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    server_ = std::move(server);
    tls_ = true;
    watch();
}

bool FakeHttpServer::listen() { return server_->listen(QHostAddress::LocalHost, 0); }

QUrl FakeHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? u"https" : u"http").arg(port()));
}
