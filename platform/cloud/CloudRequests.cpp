// The retrying transport of the clients: the token on the service's own hosts, a refresh on
// an expired token, retries of passing failures, and the services' error messages.
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#include "platform/cloud/BlockingWait.h"
#include "platform/cloud/CloudClient.h"
#include "platform/cloud/CloudError.h"

bool CloudClient::bearerAllowed(const QUrl& url) const {
    return sameOrigin(url, config_.apiUrl) || sameOrigin(url, config_.contentUrl);
}

bool CloudClient::isRetryable(const HttpResponse& response) const {
    switch (response.status) {
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

int CloudClient::retryDelayMs(const HttpResponse& response, int retry) const {
    qint64 delay = qint64(config_.retry.baseDelayMs) << std::min(retry, 20);
    const QByteArray retryAfter = response.header("Retry-After").trimmed();
    bool isNumber = false;
    const qint64 seconds = retryAfter.toLongLong(&isNumber);
    if (isNumber && seconds >= 0) {
        // Bounded before it becomes milliseconds: a huge value must not wrap to a negative wait.
        delay = std::min<qint64>(seconds, config_.retry.maxDelayMs / 1000 + 1) * 1000;
    } else if (!retryAfter.isEmpty()) {
        const QDateTime at = parseHttpDate(retryAfter);
        if (at.isValid()) delay = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(at));
    }
    return int(std::min<qint64>(delay, config_.retry.maxDelayMs));
}

void CloudClient::pause(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    waitDroppingInput(loop);
}

QByteArray CloudClient::bearerFor(const HttpRequest& request, bool refreshOnExpiry,
                                  bool& refreshed) {
    if (!request.authorized || !bearerAllowed(request.url)) return {};
    if (tokens_.accessToken.isEmpty()) {
        const bool renewed = refreshOnExpiry && !refreshed && refreshAccess();
        refreshed = true;
        if (!renewed) {
            throw CloudSignInRequired(
                QStringLiteral("Please sign in to %1 first.").arg(serviceName()));
        }
    }
    return tokens_.accessToken.toUtf8();
}

void CloudClient::renewExpired() {
    if (!refreshAccess()) {
        throw CloudSignInRequired(
            QStringLiteral("%1 no longer accepts the stored sign-in; please sign in again.")
                .arg(serviceName()));
    }
}

HttpResponse CloudClient::execute(const HttpRequest& request, QFileDevice* sink,
                                  const ProgressFn& progress, bool refreshOnExpiry,
                                  bool retryFailures) {
    requireAppKey();
    bool refreshed = false;
    int retries = 0;
    qint64 waited = 0;
    for (;;) {
        const QByteArray bearer = bearerFor(request, refreshOnExpiry, refreshed);
        HttpResponse response = transport_.send(request, bearer, sink, progress);
        if (!bearer.isEmpty() && response.status == 401 && refreshOnExpiry && !refreshed) {
            refreshed = true;
            renewExpired();
            continue;
        }
        if (!retryFailures || !isRetryable(response) || retries == config_.retry.maxRetries)
            return response;
        const int delay = retryDelayMs(response, retries++);
        if (waited + delay > config_.retry.maxTotalWaitMs) return response;
        waited += delay;
        pause(delay);
    }
}

void CloudClient::RoundFailures::note(const HttpResponse& response, const QString& failure,
                                      bool retryable) {
    if (!failure.isEmpty()) {
        cutOff = failure;
    } else if (response.status == 401) {
        expired = response;
    } else if (retryable) {
        passing = response;
    } else if (refusal.status == 0) {
        refusal = response;
    }
}

void CloudClient::settleRound(const RoundFailures& round, const QByteArray& bearer,
                              bool& refreshed, int& retries, qint64& waited) {
    if (round.refusal.status != 0) fail(round.refusal);
    if (round.expired.status != 0) {
        // Once for each stretch of requests taken: a long upload or listing may outlive a token.
        if (bearer.isEmpty() || (refreshed && !round.progressed)) fail(round.expired);
        refreshed = true;
        renewExpired();
    }
    if (!round.cutOff.isEmpty() || round.passing.status != 0) {
        const int delay = retryDelayMs(round.passing, retries);
        if (retries++ == config_.retry.maxRetries ||
            waited + delay > config_.retry.maxTotalWaitMs) {
            if (round.cutOff.isEmpty()) fail(round.passing);
            throw CloudError(round.cutOff);
        }
        waited += delay;
        pause(delay);
    }
}

HttpResponse CloudClient::call(const HttpRequest& request, QFileDevice* sink,
                               const ProgressFn& progress) {
    HttpResponse response = execute(request, sink, progress);
    if (!response.isSuccess()) fail(response);
    return response;
}

QJsonObject CloudClient::callJson(const HttpRequest& request, const ProgressFn& progress) {
    return jsonObject(call(request, nullptr, progress));
}

void CloudClient::fail(const HttpResponse& response) const {
    QString message = serviceMessage(response).simplified().left(500);
    if (message.isEmpty()) message = QStringLiteral("no explanation given");
    const QString text = QStringLiteral("%1 refused the request (HTTP %2): %3")
                             .arg(serviceName())
                             .arg(response.status)
                             .arg(message);
    if (response.status == 401) throw CloudSignInRequired(text);
    throw CloudError(text);
}

QJsonObject CloudClient::jsonObject(const HttpResponse& response) const {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw CloudError(
            QStringLiteral("%1 sent an answer that cannot be read.").arg(serviceName()));
    }
    return document.object();
}

QString CloudClient::serviceMessage(const HttpResponse& response) const {
    return genericMessage(response);
}

QString CloudClient::genericMessage(const HttpResponse& response) {
    const QJsonObject answer = QJsonDocument::fromJson(response.body).object();
    const QJsonValue errorValue = answer.value(u"error");
    const QString error = errorValue.toString();
    if (!error.isEmpty()) {
        const QString description = answer.value(u"error_description").toString();
        return description.isEmpty() ? error : error + QStringLiteral(": ") + description;
    }
    const QString nested = errorValue.toObject().value(u"message").toString();
    if (!nested.isEmpty()) return nested;
    const bool isText = response.header("Content-Type").startsWith("text/plain");
    return isText ? QString::fromUtf8(response.body.left(500)) : QString();
}
