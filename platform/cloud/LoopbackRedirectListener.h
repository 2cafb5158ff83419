#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>
#include <functional>

class QTcpSocket;

// Receives the browser's sign-in redirect on 127.0.0.1: answers each "GET /?query" with a
// short page whose status and text the handler gives. Anything else gets an error page; a
// request beyond the size cap or the deadline is dropped.
class LoopbackRedirectListener : public QObject {
    Q_OBJECT
public:
    struct Page {
        int status = 200;
        QString text;
    };
    using Handler = std::function<Page(const QUrlQuery& query)>;

    explicit LoopbackRedirectListener(Handler handler, QObject* parent = nullptr);

    // Listens on 127.0.0.1:port (0: a free port). Throws CloudError when that fails.
    void listen(quint16 port);
    void close();
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }

private:
    void accept();
    void readRequest(QTcpSocket* socket);
    static void answer(QTcpSocket* socket, const Page& page);

    Handler handler_;
    QTcpServer server_;
    int openConnections_ = 0;
};
