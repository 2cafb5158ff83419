#include "tests/fakes/cloud/FakeHttp1Connection.h"

#include <QPointer>
#include <QTimer>

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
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

FakeHttp1Connection::FakeHttp1Connection(QObject* parent, const FakeHttpServer::Handler& handler,
                                         QTcpSocket* socket)
    : QObject(parent),
      handler_(handler),
      socket_(socket),
      incoming_(std::make_unique<FakeIncomingRequest>()) {
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, &FakeHttp1Connection::read);
    connect(socket_, &QTcpSocket::bytesWritten, this, &FakeHttp1Connection::writeMore);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // What came with the end of the TLS handshake was announced before anyone listened.
    if (socket_->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &FakeHttp1Connection::read, Qt::QueuedConnection);
}

void FakeHttp1Connection::read() {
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
        if (!rest.isEmpty()) {
            if (const int status = incoming_->take(rest.constData(), rest.size())) {
                fail(status);
                return;
            }
        }
    }
    if (bodySize_ > 0 && static_cast<const FakeHttpServer*>(parent())->stallsBodies()) return;
    while (socket_->bytesAvailable() > 0 && incoming_->received() < bodySize_) {
        const QByteArray data = socket_->read(
            std::min<qint64>(socket_->bytesAvailable(), bodySize_ - incoming_->received()));
        if (const int status = incoming_->take(data.constData(), data.size())) {
            fail(status);
            return;
        }
    }
    if (incoming_->received() == bodySize_) respond();
}

bool FakeHttp1Connection::parseHead() {
    FakeHttpRequest& request = incoming_->request;
    const QList<QByteArray> lines = head_.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3) {
        fail(400);
        return false;
    }
    request.method = requestLine[0];
    // As the services' hosts do: HTTP/1.1 connections stay open unless the client closes.
    keepAlive_ = requestLine[2] == "HTTP/1.1";
    incoming_->setTarget(requestLine[1]);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    const QByteArray length = request.header("Content-Length");
    const bool sendsBody =
        request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (request.header("Connection").toLower() == "close") keepAlive_ = false;
    // As the services' front ends do over HTTP/1.1: a body only with its length.
    if (request.headers.contains("transfer-encoding") || (sendsBody && length.isEmpty())) {
        fail(411);
        return false;
    }
    bool ok = true;
    bodySize_ = length.isEmpty() ? 0 : length.toLongLong(&ok);
    const int status = !ok || bodySize_ < 0 ? 413 : incoming_->expectBody(bodySize_);
    if (status != 0) {
        fail(status);
        return false;
    }
    return true;
}

// Makes ready for the next request on this connection and reads it if it is there.
void FakeHttp1Connection::nextRequest() {
    head_.clear();
    headDone_ = false;
    answered_ = false;
    bodySize_ = 0;
    incoming_ = std::make_unique<FakeIncomingRequest>();
    outgoing_ = {};
    dripMs_ = 0;
    dripping_ = false;
    if (socket_->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &FakeHttp1Connection::read, Qt::QueuedConnection);
}

void FakeHttp1Connection::respond() {
    answered_ = true;
    if (const int status = incoming_->finish()) {
        fail(status);
        return;
    }
    const FakeHttpResponse response = handler_(incoming_->request);
    if (response.delayMs <= 0) {
        send(response);
        return;
    }
    QTimer::singleShot(response.delayMs, this, [this, response] { send(response); });
}

void FakeHttp1Connection::fail(int status) {
    answered_ = true;
    keepAlive_ = false;
    send(FakeHttpResponse::text(status, "bad request"));
}

void FakeHttp1Connection::send(const FakeHttpResponse& response) {
    outgoing_ = {};
    if (response.cut) {
        closing_ = true;
        socket_->abort();
        return;
    }
    if (!outgoing_.open(response)) {
        send(FakeHttpResponse::text(500, "content missing"));
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(outgoing_.size()) + "\r\nConnection: " +
            (keepAlive_ ? "keep-alive" : "close") + "\r\n\r\n";
    socket_->write(head);
    dripMs_ = response.dripMs;
    writeMore();
}

void FakeHttp1Connection::drip() {
    if (closing_ || outgoing_.atEnd()) return;
    char byte = 0;
    if (outgoing_.read(&byte, 1) != 1) {
        closing_ = true;
        socket_->abort();
        return;
    }
    socket_->write(&byte, 1);
    if (outgoing_.atEnd()) {
        writeMore();
        return;
    }
    QTimer::singleShot(dripMs_, this, &FakeHttp1Connection::drip);
}

void FakeHttp1Connection::writeMore() {
    if (!answered_ || closing_) return;
    if (dripMs_ > 0 && !outgoing_.atEnd()) {
        if (!dripping_) {
            dripping_ = true;
            drip();
        }
        return;
    }
    if (slice_.isEmpty()) slice_.resize(kWriteSlice);
    while (!outgoing_.atEnd() && socket_->bytesToWrite() < 4 * kWriteSlice) {
        const qint64 size = outgoing_.read(slice_.data(), slice_.size());
        if (size < 0) {
            // The file went away half-way: the client sees a cut answer, not a whole one.
            closing_ = true;
            socket_->abort();
            return;
        }
        socket_->write(slice_.constData(), size);
    }
    if (!outgoing_.atEnd()) return;
    if (keepAlive_) {
        nextRequest();
        return;
    }
    closing_ = true;
    socket_->disconnectFromHost();
}
