/*
 * Sends HTTP requests through a QNetworkAccessManager and waits for them in a local event loop,
 * one at a time or several at once. send follows redirects itself, with one sendOnce per hop, and
 * sendOnce is begin, a wait until the reply finishes, then end. begin builds the network request,
 * streams a file body through SliceDevice, routes the answer into a sink file or the response
 * body, and has watch arm a deadline or a throughput check; all of these record into one Exchange,
 * whose first failure reason end raises. sendConcurrently keeps a bounded number of exchanges
 * running and reports each one through the caller's done callback.
 */
#include "platform/cloud/HttpTransport.h"

#include <QEventLoop>
#include <QFile>
#include <QFileDevice>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>
#include <memory>

#include "platform/cloud/BlockingWait.h"
#include "platform/cloud/CloudError.h"

Q_LOGGING_CATEGORY(lcCloudHttp, "cloud.http", QtInfoMsg)

namespace {

// Up to five redirects are followed; a sixth redirect answer throws.
constexpr int kMaxRedirects = 5;
// Qt holds at most 1 MiB of unread answer per reply, so a large download passes through instead of
// piling up.
constexpr qint64 kReadBufferSize = 1024 * 1024;

// Only these statuses are followed; others, such as 300 and 304, come back as answers.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Errors of the connection itself (refused, cut off, timed out, TLS), as opposed to an HTTP
// status the server answered with.
bool isTransportError(QNetworkReply::NetworkError error) {
    // Relies on Qt's numbering, in which the connection-level codes follow NoError and end at
    // UnknownNetworkError, below the proxy, content and protocol codes.
    return error > QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError;
}

// A read-only window on a file, so that a large body is streamed, never held whole.
class SliceDevice : public QIODevice {
public:
    // The file is opened by path, apart from any other handle on it.
    explicit SliceDevice(const FileSlice& slice) : file_(slice.path), slice_(slice) {}

    bool open(OpenMode mode) override {
        // The file must still hold the whole slice; a shorter file fails the open, which begin
        // reports as a changed file.
        if (!file_.open(QIODevice::ReadOnly) || file_.size() < slice_.offset + slice_.length ||
            !file_.seek(slice_.offset))
            return false;
        // Unbuffered keeps QIODevice from reading ahead into its own buffer, so device positions
        // map straight onto the file.
        return QIODevice::open(mode | QIODevice::Unbuffered);
    }
    // Reported as the slice length, not the file's, and as random access, so the body can be
    // rewound.
    qint64 size() const override { return slice_.length; }
    bool isSequential() const override { return false; }
    bool seek(qint64 position) override {
        // Position 0 of the device is slice_.offset in the file: with offset 4096, seek(10) puts
        // the file at 4106.
        return QIODevice::seek(position) && file_.seek(slice_.offset + position);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Reads stop at the slice end even when the file goes on.
        const qint64 left = slice_.length - pos();
        if (left <= 0) return 0;
        // A file that ends early is an error at once, not a body that waits for more.
        const qint64 read = file_.read(data, std::min(maxSize, left));
        return read == 0 ? -1 : read;
    }
    // Read only: any write fails.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    FileSlice slice_;
};

// Host and explicit port only, used in log lines and messages, never the full address with its
// path and query.
QString hostOf(const QUrl& url) {
    return url.port() == -1 ? url.host() : url.host() + u':' + QString::number(url.port());
}

}  // namespace

// Header names compare without case; the first match wins and a missing header is an empty array.
QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

QDateTime parseHttpDate(const QByteArray& text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"
    static const QRegularExpression forms[] = {
        QRegularExpression(QStringLiteral(
            "^[A-Z][a-z]{2}, (?<day>\\d{2}) (?<month>[A-Z][a-z]{2}) (?<year>\\d{4}) "
            "(?<time>\\d{2}:\\d{2}:\\d{2}) GMT$")),
        QRegularExpression(QStringLiteral(
            "^[A-Z][a-z]+, (?<day>\\d{2})-(?<month>[A-Z][a-z]{2})-(?<year>\\d{2}) "
            "(?<time>\\d{2}:\\d{2}:\\d{2}) GMT$")),
        QRegularExpression(QStringLiteral(
            "^[A-Z][a-z]{2} (?<month>[A-Z][a-z]{2}) {1,2}(?<day>\\d{1,2}) "
            "(?<time>\\d{2}:\\d{2}:\\d{2}) (?<year>\\d{4})$"))};
    static const QStringList months =
        QStringLiteral("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec").split(u' ');
    // Surrounding whitespace is dropped before matching.
    const QString value = QString::fromLatin1(text.trimmed());
    for (const QRegularExpression& form : forms) {
        const QRegularExpressionMatch match = form.match(value);
        if (!match.hasMatch()) continue;
        int year = match.captured(u"year").toInt();
        if (match.captured(u"year").size() == 2) {
            // The most recent year with these last two digits that is not more than 50 years
            // ahead.
            const int now = QDate::currentDate().year();
            // For example, when the current year ends in 30, 94 lands 64 years ahead, past 50, so
            // it drops a century, while 75 lands 45 ahead and stays.
            year += now - now % 100;
            if (year > now + 50) year -= 100;
        }
        // An unknown month name gives index -1 and month 0, an invalid date, so the result is a
        // null QDateTime, as it is for 31 Feb.
        const QDate date(year, int(months.indexOf(match.captured(u"month"))) + 1,
                         match.captured(u"day").toInt());
        const QTime time = QTime::fromString(match.captured(u"time"), QStringLiteral("hh:mm:ss"));
        return date.isValid() && time.isValid() ? QDateTime(date, time, QTimeZone::utc())
                                                : QDateTime();
    }
    // Text in none of the three forms gives a null QDateTime.
    return {};
}

HttpTransport::HttpTransport(QByteArray userAgent, TransportLimits limits, QString serviceName)
    : userAgent_(std::move(userAgent)), limits_(limits), serviceName_(std::move(serviceName)) {}

HttpResponse HttpTransport::send(const HttpRequest& request, const QByteArray& bearer,
                                 QFileDevice* sink, const ProgressFn& progress) {
    QUrl url = request.url;
    QByteArray method = request.method;
    QByteArray body = request.body;
    FileSlice slice = request.bodySlice;
    QByteArray token = bearer;
    // Each hop keeps the original request's headers and size limit but may change address, method,
    // body and token.
    for (int hop = 0;; ++hop) {
        HttpResponse response = sendOnce(request, url, method, body, slice, token, sink, progress);
        const QByteArray location = response.header("Location");
        // Without followRedirects, or for a redirect without Location, the redirect answer itself
        // is returned.
        if (!request.followRedirects || !isRedirect(response.status) || location.isEmpty())
            return response;
        if (hop == kMaxRedirects) {
            throw CloudError(
                QStringLiteral("%1 redirected the request too often.").arg(hostOf(request.url)));
        }
        const QUrl next = url.resolved(QUrl::fromEncoded(location));
        // Only http and https targets are taken, and an https request never drops to http.
        if (!next.isValid() || (next.scheme() != u"https" && next.scheme() != u"http") ||
            (url.scheme() == u"https" && next.scheme() != u"https")) {
            throw CloudError(
                QStringLiteral("%1 redirected the request to an unsafe address.").arg(hostOf(url)));
        }
        // The bearer token goes only back to the same origin; once dropped it stays dropped for
        // later hops.
        if (!sameOrigin(next, url)) token.clear();
        // 303 always, and 301 or 302 after a POST, become a GET without a body; 307 and 308 resend
        // the same method and body.
        const bool becomesGet =
            response.status == 303 ||
            ((response.status == 301 || response.status == 302) && method == "POST");
        if (becomesGet) {
            method = "GET";
            body.clear();
            slice = {};
        }
        url = next;
    }
}

// One request on its way: the reply and what has arrived of the answer.
struct HttpTransport::Exchange {
    ~Exchange() {
        // Its handlers point into this object; the reply itself goes later.
        if (reply) QObject::disconnect(reply.get(), nullptr, nullptr, nullptr);
        if (limit) QObject::disconnect(limit, nullptr, nullptr, nullptr);
    }

    // The reply is deleted with deleteLater, not at once, so the exchange may be freed from inside
    // a handler of its own reply.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply{
        nullptr, [](QNetworkReply* r) { r->deleteLater(); }};
    QUrl url;
    QByteArray method;
    HttpResponse response;
    // The first reason this side stopped the exchange; once set, end throws ExchangeStopped.
    QString failure;
    QTimer* limit = nullptr;   // the deadline or the rate check, owned by the reply
    qint64 movedAtCheck = 0;   // bytes sent and received as the last check of the rate found them
    // The largest upload and download progress counts reported so far.
    qint64 sent = 0;
    qint64 received = 0;
};

void HttpTransport::watch(Exchange& exchange, bool transfer) {
    QNetworkReply* reply = exchange.reply.get();
    // Parented to the reply, so the timer goes when the reply does.
    auto* timer = new QTimer(reply);
    exchange.limit = timer;
    Exchange* state = &exchange;
    // Only the first reason is kept; a later stop merely aborts again.
    const auto stop = [state, reply](const QString& why) {
        if (state->failure.isEmpty()) state->failure = why;
        reply->abort();
    };
    // A request with nothing streamed gets one overall deadline.
    if (!transfer) {
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [this, stop] {
            stop(QStringLiteral("%1 did not answer within %2 seconds; the request was stopped.")
                     .arg(serviceName_)
                     .arg(limits_.deadlineMs / 1000.0));
        });
        timer->start(limits_.deadlineMs);
        return;
    }
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [state](qint64 sent, qint64) { state->sent = std::max(state->sent, sent); });
    // Kept as maxima, so a report cannot move a count back.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [state](qint64 received, qint64) {
        state->received = std::max(state->received, received);
    });
    // The bytes that must move per window: at 10240 bytes a second and a 30000 ms window, 307200
    // bytes.
    const qint64 floor = limits_.floorBytesPerSecond * limits_.windowMs / 1000;
    QObject::connect(timer, &QTimer::timeout, reply, [this, state, stop, floor] {
        const qint64 moved = state->sent + state->received;
        // Sent and received bytes count together against the floor.
        if (moved - state->movedAtCheck < floor) {
            stop(QStringLiteral("The transfer with %1 moved less than %2 KiB a second for %3 "
                                "seconds; it was stopped.")
                     .arg(serviceName_)
                     .arg(limits_.floorBytesPerSecond / 1024.0)
                     .arg(limits_.windowMs / 1000.0));
        }
        state->movedAtCheck = moved;
    });
    // Repeats every window until the reply is gone.
    timer->start(limits_.windowMs);
}

std::unique_ptr<HttpTransport::Exchange> HttpTransport::begin(
    const HttpRequest& request, const QUrl& url, const QByteArray& method,
    const QByteArray& body, const FileSlice& slice, const QByteArray& bearer, QFileDevice* sink,
    const ProgressFn& progress) {
    QNetworkRequest networkRequest(url);
    // Redirects are left to send, which checks each target and handles the token.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    // Qt aborts the reply when nothing moves for silenceMs.
    networkRequest.setTransferTimeout(limits_.silenceMs);
    networkRequest.setHeader(QNetworkRequest::UserAgentHeader, userAgent_);
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
    // No token, no Authorization header; send empties the token after a cross-origin redirect.
    if (!bearer.isEmpty()) networkRequest.setRawHeader("Authorization", "Bearer " + bearer);
    // An in-memory body takes precedence: the slice is used only when body is empty, and an empty
    // slice counts as no body.
    const bool hasBody = !body.isEmpty() || (!slice.path.isEmpty() && slice.length > 0);
    // Qt sends no length for a request without a body; servers refuse such a POST or PUT (411).
    if (!hasBody && (method == "POST" || method == "PUT" || method == "PATCH"))
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    std::unique_ptr<SliceDevice> device;
    if (hasBody && body.isEmpty()) {
        device = std::make_unique<SliceDevice>(slice);
        if (!device->open(QIODevice::ReadOnly)) {
            // A file that cannot be opened or has shrunk is reported as changed since the upload
            // began.
            throw fileChangedDuringUpload(slice.path);
        }
        // The length comes from the slice, so Qt need not read the device to learn it.
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, slice.length);
    }

    // The sink is emptied on every attempt, so a redirected or repeated download starts clean
    // instead of appending.
    if (sink && !(sink->seek(0) && sink->resize(0))) {
        throw CloudError(
            QStringLiteral("Cannot write %1: %2").arg(sink->fileName(), sink->errorString()));
    }

    qCDebug(lcCloudHttp).noquote() << QString::fromLatin1(method) << hostOf(url);
    auto exchange = std::make_unique<Exchange>();
    exchange->url = url;
    exchange->method = method;
    // Without a body Qt starts the request later, so the read buffer cap below applies; with
    // one (even empty) it would not, and a download would pile up in memory.
    exchange->reply.reset(
        device     ? manager_.sendCustomRequest(networkRequest, method, device.get())
        : !hasBody ? manager_.sendCustomRequest(networkRequest, method)
                   : manager_.sendCustomRequest(networkRequest, method, body));
    QNetworkReply* reply = exchange->reply.get();
    // The device now belongs to the reply and lives as long as the reply reads it.
    if (device) device.release()->setParent(reply);
    reply->setReadBufferSize(kReadBufferSize);

    const qint64 maxBodyBytes = request.maxBodyBytes;
    Exchange* state = exchange.get();
    // Each chunk is read even after a failure, so Qt's buffer drains while the abort completes.
    QObject::connect(reply, &QNetworkReply::readyRead, [state, reply, sink, maxBodyBytes] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray data = reply->readAll();
        if (!state->failure.isEmpty()) return;
        // Only a 2xx answer goes to the sink; an error answer to a download lands in the body
        // under the same size cap, where the service's message can be read.
        if (sink && status >= 200 && status < 300) {
            if (sink->write(data) != data.size()) {
                state->failure = QStringLiteral("Cannot write %1: %2")
                                     .arg(sink->fileName(), sink->errorString());
                reply->abort();
            }
        } else if (state->response.body.size() + data.size() > maxBodyBytes) {
            state->failure =
                QStringLiteral("%1 sent a larger answer than expected.").arg(hostOf(state->url));
            reply->abort();
        } else {
            state->response.body += data;
        }
    });
    if (progress) QObject::connect(reply, &QNetworkReply::uploadProgress, progress);
    // Anything streamed, to a file, from a file or with progress shown, gets the rate check
    // instead of the fixed deadline.
    watch(*exchange, sink || device || progress);
    return exchange;
}

namespace {
// An exchange this side stopped (by its limits, or for what its answer held): tried again, it
// would meet the same, unlike a connection that was cut.
class ExchangeStopped : public CloudError {
public:
    using CloudError::CloudError;
};
}  // namespace

HttpResponse HttpTransport::end(Exchange& exchange) {
    QNetworkReply* reply = exchange.reply.get();
    // A stop by this side outranks whatever Qt recorded, such as the cancel error its abort
    // causes.
    if (!exchange.failure.isEmpty()) throw ExchangeStopped(exchange.failure);
    HttpResponse response = std::move(exchange.response);
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No status means no HTTP answer arrived; HTTP error statuses are returned, not thrown.
    if (response.status == 0 || isTransportError(reply->error())) {
        throw CloudError(QStringLiteral("The connection to %1 failed: %2")
                             .arg(hostOf(exchange.url), reply->errorString()));
    }
    response.headers = reply->rawHeaderPairs();
    qCDebug(lcCloudHttp).noquote() << QString::fromLatin1(exchange.method)
                                   << hostOf(exchange.url) << "->" << response.status;
    return response;
}

HttpResponse HttpTransport::sendOnce(const HttpRequest& request, const QUrl& url,
                                     const QByteArray& method, const QByteArray& body,
                                     const FileSlice& slice, const QByteArray& bearer,
                                     QFileDevice* sink, const ProgressFn& progress) {
    const std::unique_ptr<Exchange> exchange =
        begin(request, url, method, body, slice, bearer, sink, progress);
    QEventLoop loop;
    // Connected before the check, so a reply that finishes right after it still ends the wait.
    QObject::connect(exchange->reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished needs no wait.
    if (!exchange->reply->isFinished()) waitDroppingInput(loop);
    return end(*exchange);
}

void HttpTransport::sendConcurrently(const ConcurrentRequests& requests,
                                     const QByteArray& bearer) {
    std::vector<std::unique_ptr<Exchange>> running;
    qsizetype next = 0;
    int active = 0;
    bool stopped = false;
    QString ending;  // why nothing more starts, raised once those on their way have ended
    QEventLoop loop;
    std::function<void()> startMore = [&] {
        // The count is read afresh: `done` may have added requests.
        while (!stopped && active < requests.inFlight && next < requests.count) {
            const qsizetype index = next++;
            // running is indexed by request number and grows as requests start.
            if (qsizetype(running.size()) <= index) running.resize(index + 1);
            try {
                const HttpRequest request = requests.request(index);
                running[index] = begin(request, request.url, request.method, request.body,
                                       request.bodySlice, bearer, nullptr,
                                       requests.progress ? requests.progress(index) : ProgressFn());
            } catch (const CloudError& error) {
                // A body that cannot be read here is no failure on the way: nothing more starts.
                ending = QString::fromUtf8(error.what());
                // Exchanges already on their way still finish and are reported before the error is
                // raised.
                stopped = true;
                break;
            }
            ++active;
            QObject::connect(running[index]->reply.get(), &QNetworkReply::finished, &loop,
                             [&, index] {
                                 HttpResponse response;
                                 QString failure;
                                 bool ends = false;
                                 try {
                                     // A failed connection reaches done as text with an empty
                                     // response; ExchangeStopped ends the whole batch instead.
                                     response = end(*running[index]);
                                 } catch (const ExchangeStopped& error) {
                                     if (ending.isEmpty()) ending = QString::fromUtf8(error.what());
                                     ends = true;
                                 } catch (const CloudError& error) {
                                     failure = QString::fromUtf8(error.what());
                                 }
                                 // Freeing it here is possible because the reply is only queued
                                 // for deletion.
                                 running[index].reset();
                                 --active;
                                 // done returning false stops new starts, while running ones still
                                 // finish.
                                 if (ends || !requests.done(index, response, failure)) stopped = true;
                                 // Refills the freed slot unless stopped.
                                 startMore();
                                 // The loop ends only when nothing is running, including after a
                                 // stop.
                                 if (active == 0) loop.quit();
                             });
        }
    };
    startMore();
    // When nothing started, for an empty batch or a first request that failed to begin, there is
    // nothing to wait for.
    if (active > 0) waitDroppingInput(loop);
    // Raised only after every started exchange has ended; a failed connection alone never raises
    // here.
    if (!ending.isEmpty()) throw CloudError(ending);
}
