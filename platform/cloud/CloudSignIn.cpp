// Tokens (the token file, test, refresh) and the interactive sign-in through the browser and
// the loopback redirect.
#include <QJsonObject>

#include "platform/cloud/CloudClient.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/OAuthTools.h"

void CloudClient::loadTokens() {
    tokens_ = readTokenFile(config_.tokenFile, cloudTokenSection(config_.service));
}

void CloudClient::saveTokens() {
    writeTokenFile(config_.tokenFile, cloudTokenSection(config_.service), tokens_);
}

void CloudClient::clearTokens() {
    tokens_ = {};
    removeTokenFile(config_.tokenFile);
}

bool CloudClient::testTokens() {
    if (!hasAppKey() || tokens_.accessToken.isEmpty()) return false;
    const HttpResponse response = execute(tokenTestRequest(), nullptr, {}, false);
    if (response.status == 401) return false;
    if (!response.isSuccess()) fail(response);
    return true;
}

bool CloudClient::refreshAccess() {
    if (!hasAppKey() || tokens_.refreshToken.isEmpty()) return false;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), tokens_.refreshToken);
    if (requestTokens(form, nullptr) != TokenAnswer::Granted) return false;
    saveTokens();  // a rotated refresh token works only once: keep it at once
    return true;
}

CloudClient::TokenAnswer CloudClient::requestTokens(QUrlQuery form, QString* refusal) {
    form.addQueryItem(QStringLiteral("client_id"), config_.appKey);
    if (needsSecret() && !config_.appSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), config_.appSecret);
    HttpRequest request;
    request.method = "POST";
    request.url = config_.tokenUrl;
    request.authorized = false;
    // The form carries the refresh token or code and the secret: it goes to this address only.
    request.followRedirects = false;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"}};
    request.body = formEncoded(form);
    const HttpResponse response = execute(request);
    if (response.status >= 300 && response.status < 400) {
        throw CloudError(QStringLiteral("%1's sign-in address redirected the request elsewhere "
                                        "(HTTP %2); the sign-in data was not sent there.")
                             .arg(serviceName())
                             .arg(response.status));
    }
    if (response.status == 400 || response.status == 401) {
        if (refusal) *refusal = serviceMessage(response);
        return TokenAnswer::Refused;
    }
    if (!response.isSuccess()) fail(response);
    const QJsonObject answer = jsonObject(response);
    const QString accessToken = answer.value(u"access_token").toString();
    if (accessToken.isEmpty()) {
        throw CloudError(
            QStringLiteral("%1 sent no access token with its answer.").arg(serviceName()));
    }
    tokens_.accessToken = accessToken;
    const QString refreshToken = answer.value(u"refresh_token").toString();
    if (!refreshToken.isEmpty()) tokens_.refreshToken = refreshToken;
    const int expiresIn = answer.value(u"expires_in").toInt();
    tokens_.expiresAt =
        expiresIn > 0 ? QDateTime::currentDateTimeUtc().addSecs(expiresIn) : QDateTime();
    return TokenAnswer::Granted;
}

// Interactive sign-in.

LoopbackRedirectListener& CloudClient::listener() {
    if (!listener_) {
        listener_ = new LoopbackRedirectListener(
            [this](const QUrlQuery& query) { return receiveRedirect(query); }, this);
    }
    return *listener_;
}

quint16 CloudClient::redirectPort() const { return listener_ ? listener_->port() : 0; }

QString CloudClient::redirectUri() const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(redirectPort()).arg(config_.redirectPath);
}

void CloudClient::addAuthorizationParameters(QUrlQuery&) const {}

QUrl CloudClient::authorizationUrl() const {
    QUrl url = config_.authUrl;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("client_id"), config_.appKey);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
    query.addQueryItem(QStringLiteral("state"), state_);
    if (!config_.scopes.isEmpty())
        query.addQueryItem(QStringLiteral("scope"), config_.scopes.join(u' '));
    if (usesPkce()) {
        query.addQueryItem(QStringLiteral("code_challenge"), pkceChallenge(codeVerifier_));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    }
    addAuthorizationParameters(query);
    url.setQuery(QString::fromLatin1(formEncoded(query)), QUrl::StrictMode);
    return url;
}

void CloudClient::doAuth() {
    requireAppKey();
    if (!opener_)
        throw CloudError(
            QStringLiteral("No web browser is set up for signing in to %1.").arg(serviceName()));
    listener().listen(config_.redirectPort);
    state_ = randomUrlSafeToken(32);
    codeVerifier_ = usesPkce() ? randomUrlSafeToken(48) : QString();
    authorizing_ = true;
    if (!opener_(authorizationUrl())) {
        endAuth();
        throw CloudError(QStringLiteral("The web browser could not be opened for signing in "
                                        "to %1.")
                             .arg(serviceName()));
    }
}

void CloudClient::cancelAuth() {
    if (!authorizing_) return;
    endAuth();
    emit authFormClosed();
}

void CloudClient::endAuth() {
    authorizing_ = false;
    state_.clear();
    codeVerifier_.clear();
    if (listener_) listener_->close();
}

LoopbackRedirectListener::Page CloudClient::receiveRedirect(const QUrlQuery& query) {
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (!authorizing_ || state_.isEmpty() || state != state_) {
        return {400, QStringLiteral("This sign-in answer was not expected and has been "
                                    "ignored.")};
    }
    state_.clear();  // one answer per sign-in
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString verifier = codeVerifier_;
    QString failure;
    if (code.isEmpty()) {
        const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        const QString description =
            query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        failure = QStringLiteral("%1 did not grant access: %2")
                      .arg(serviceName(), description.isEmpty() ? error : description);
    } else {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
        form.addQueryItem(QStringLiteral("code"), code);
        form.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
        if (!verifier.isEmpty()) form.addQueryItem(QStringLiteral("code_verifier"), verifier);
        try {
            QString refusal;
            if (requestTokens(form, &refusal) == TokenAnswer::Granted)
                saveTokens();
            else
                failure = QStringLiteral("%1 refused the sign-in: %2").arg(serviceName(), refusal);
        } catch (const CloudError& error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    endAuth();
    // The events go out after the browser has its page.
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            if (failure.isEmpty())
                emit receivedAccessToken();
            else
                emit authFailed(failure);
            emit authFormClosed();
        },
        Qt::QueuedConnection);
    if (!failure.isEmpty()) return {200, failure};
    return {200, QStringLiteral("You are signed in to %1. You can close this page and return "
                                "to the program.")
                     .arg(serviceName())};
}
