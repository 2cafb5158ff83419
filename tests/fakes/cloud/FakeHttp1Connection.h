#pragma once

#include <QObject>
#include <QTcpSocket>
#include <memory>

#include "tests/fakes/cloud/FakeHttpBodies.h"
#include "tests/fakes/cloud/FakeHttpServer.h"

// One HTTP/1.1 connection: reads a request, answers it, and takes the next one while the
// client keeps the connection, else closes.
class FakeHttp1Connection : public QObject {
public:
    FakeHttp1Connection(QObject* parent, const FakeHttpServer::Handler& handler,
                        QTcpSocket* socket);

private:
    void read();
    bool parseHead();
    void nextRequest();
    void respond();
    void fail(int status);
    void send(const FakeHttpResponse& response);
    void writeMore();
    // Sends the next byte of a dripped answer.
    void drip();

    const FakeHttpServer::Handler& handler_;
    QTcpSocket* socket_;
    QByteArray head_;
    bool headDone_ = false;
    bool answered_ = false;
    bool closing_ = false;
    bool keepAlive_ = false;
    qint64 bodySize_ = 0;
    std::unique_ptr<FakeIncomingRequest> incoming_;
    FakeOutgoingBody outgoing_;
    QByteArray slice_;  // reused for every slice of an answer
    int dripMs_ = 0;
    bool dripping_ = false;
};
