/*
 * Serves the sign-in redirect on the loopback interface. Each accepted connection has a request
 * deadline, and its request head is gathered in the socket's own properties until the blank line.
 * Only one answer is sent per connection, and the server then closes it.
 */
#include "platform/cloud/LoopbackRedirectListener.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "platform/cloud/CloudError.h"

namespace {

constexpr qsizetype kMaxRequestHead = 16 * 1024;
constexpr int kRequestDeadlineMs = 10000;
// Connections beyond this many open at once are aborted as soon as they are accepted; the count
// drops when a socket disconnects.
constexpr int kMaxConnections = 16;

// Statuses other than these three still get a valid status line, with the phrase "Error".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        default:
            return "Error";
    }
}

}  // namespace

LoopbackRedirectListener::LoopbackRedirectListener(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackRedirectListener::accept);
}

void LoopbackRedirectListener::listen(quint16 port) {
    if (server_.isListening()) return;
    if (!server_.listen(QHostAddress::LocalHost, port)) {
        throw CloudError(QStringLiteral("Cannot receive the sign-in on 127.0.0.1 port %1: %2. "
                                        "Close the program that uses this port and try again.")
                             .arg(port)
                             .arg(server_.errorString()));
    }
}

void LoopbackRedirectListener::close() { server_.close(); }

void LoopbackRedirectListener::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Parenting to the listener ties even rejected sockets to its lifetime until deleteLater
        // runs.
        socket->setParent(this);
        if (openConnections_ >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++openConnections_;
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --openConnections_;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // The timer is the socket's child, so it dies with the socket; readRequest finds it again
        // by type to stop it.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
        deadline->start(kRequestDeadlineMs);
    }
}

void LoopbackRedirectListener::readRequest(QTcpSocket* socket) {
    // After the answer, further bytes are drained and ignored, so readyRead does not keep firing
    // on unread data.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray head = socket->property("head").toByteArray();
    // Reading one byte past the cap lets the size check below tell an over-long head from one that
    // is exactly at the cap.
    head += socket->read(kMaxRequestHead + 1 - head.size());
    if (!head.contains("\r\n\r\n")) {
        if (head.size() > kMaxRequestHead)
            socket->abort();
        else
            socket->setProperty("head", head);
        return;
    }
    socket->setProperty("answered", true);
    // A well-formed request line has three space-separated parts (method, target, version);
    // anything else leaves the target empty and falls into the 404 answer.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QUrl target = requestLine.size() == 3 ? QUrl::fromEncoded(requestLine[1]) : QUrl();
    if (requestLine.value(0) != "GET" || target.path() != u"/") {
        answer(socket, {404, QStringLiteral("There is nothing here.")});
        return;
    }
    // The handler may wait for the service; the browser waits for the page meanwhile.
    socket->findChild<QTimer*>()->stop();
    // The socket may be deleted, or may disconnect, while the handler runs, so it is answered only
    // if it still exists and is connected.
    const QPointer<QTcpSocket> guard(socket);
    const Page page = handler_(QUrlQuery(target));
    if (guard && guard->state() == QAbstractSocket::ConnectedState) answer(guard, page);
}

void LoopbackRedirectListener::answer(QTcpSocket* socket, const Page& page) {
    // The handler's text is HTML-escaped before it goes into the page.
    const QByteArray text = page.text.toHtmlEscaped().toUtf8();
    const QByteArray body =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign-in"
        "</title></head><body><p>" +
        text + "</p></body></html>";
    // Content-Length and Connection: close let the browser end the page cleanly, and
    // disconnectFromHost sends the buffered answer before closing.
    socket->write("HTTP/1.1 " + QByteArray::number(page.status) + ' ' + reasonPhrase(page.status) +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}
