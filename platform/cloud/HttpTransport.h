#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

class QFileDevice;

using HttpHeader = std::pair<QByteArray, QByteArray>;

// Bytes [offset, offset + length) of a local file, read as they are sent.
struct FileSlice {
    QString path;
    qint64 offset = 0;
    qint64 length = 0;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<HttpHeader> headers;
    QByteArray body;
    FileSlice bodySlice;  // the body instead of `body` when its path is set
    bool authorized = true;                  // carries the access token (never past its own origin)
    bool followRedirects = true;             // off where a 3xx status is part of the protocol
    qint64 maxBodyBytes = 32 * 1024 * 1024;  // cap of a body read into memory
};

struct HttpResponse {
    int status = 0;
    QByteArray body;  // empty when a successful body went to a sink
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray& name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

using ProgressFn = std::function<void(qint64 sent, qint64 total)>;

// Requests sent side by side: `count` of them, at most `inFlight` on the way at once.
struct ConcurrentRequests {
    qsizetype count = 0;  // may grow from `done` while they run
    int inFlight = 1;
    std::function<HttpRequest(qsizetype index)> request;  // may throw CloudError
    std::function<ProgressFn(qsizetype index)> progress;
    // Called as each one ends, with its answer or, when none came whole, why (never throws);
    // false: start no more of them.
    std::function<bool(qsizetype index, const HttpResponse& response, const QString& failure)> done;
};

bool sameOrigin(const QUrl& a, const QUrl& b);

// An HTTP-date (RFC 9110 section 5.6.7) in UTC: the IMF-fixdate form servers send, or one of the
// two obsolete forms recipients must still take; invalid when the text is none of them.
QDateTime parseHttpDate(const QByteArray& text);

// How long a request may take. Every request fails after `silenceMs` without a byte. A
// request that moves a file's bytes (a body from a file, an answer into a file, or one whose
// progress is followed) is a transfer: it fails once it has moved fewer than
// `floorBytesPerSecond` in a whole `windowMs`. Any other request fails when its answer is not
// complete within `deadlineMs`.
struct TransportLimits {
    int silenceMs = 60000;
    int deadlineMs = 60000;
    qint64 floorBytesPerSecond = 16 * 1024;
    int windowMs = 60000;
};

// Synchronous HTTP over Qt's asynchronous networking (a local event loop per request).
class HttpTransport {
public:
    // `serviceName` names the service in the errors of the limits.
    HttpTransport(QByteArray userAgent, TransportLimits limits, QString serviceName);

    // Sends `request`, with `bearer` as its access token when not empty. Redirects are
    // followed up to a small limit, never from https to http, and without the token once they
    // leave the request's origin. A successful body is streamed into `sink` when one is given
    // (rewound first); other bodies are read into memory up to the request's cap.
    // Throws CloudError when no complete answer arrives (no connection, timeout, cut off).
    HttpResponse send(const HttpRequest& request, const QByteArray& bearer, QFileDevice* sink,
                      const ProgressFn& progress);

    // Sends the requests side by side (answers read into memory, redirects not followed) and
    // returns when all that were started have ended. Throws CloudError, once those on their
    // way have ended, when a request cannot be made (its body cannot be read) or one was
    // stopped by its limits or its answer's cap; a cut connection goes to `done`.
    void sendConcurrently(const ConcurrentRequests& requests, const QByteArray& bearer);

private:
    struct Exchange;
    std::unique_ptr<Exchange> begin(const HttpRequest& request, const QUrl& url,
                                    const QByteArray& method, const QByteArray& body,
                                    const FileSlice& slice, const QByteArray& bearer,
                                    QFileDevice* sink, const ProgressFn& progress);
    static HttpResponse end(Exchange& exchange);
    HttpResponse sendOnce(const HttpRequest& request, const QUrl& url, const QByteArray& method,
                          const QByteArray& body, const FileSlice& slice,
                          const QByteArray& bearer, QFileDevice* sink, const ProgressFn& progress);

    QNetworkAccessManager manager_;
    // Stops the exchange by the limits: its deadline, or the floor of a transfer.
    void watch(Exchange& exchange, bool transfer);

    QByteArray userAgent_;
    TransportLimits limits_;
    QString serviceName_;
};
