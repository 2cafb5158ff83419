#include "platform/cloud/CloudClient.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>

#include "platform/cloud/CloudError.h"
#include "platform/cloud/OAuthTools.h"

namespace {

constexpr qsizetype kMaxListedItems = 250000;
constexpr int kMaxTreeDepth = 64;

// QUrlQuery leaves "+" and "/" as they are; in a form "+" would become a blank.
QByteArray formEncoded(const QUrlQuery& query) {
    QByteArrayList pairs;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        pairs << QUrl::toPercentEncoding(key, "$@,") + '=' + QUrl::toPercentEncoding(value, "$@,");
    return pairs.join('&');
}

// Not empty, "." or "..", and free of separators and control characters.
bool isPlainSegment(const QString& text) {
    return !text.isEmpty() && text != u"." && text != u".." &&
           std::none_of(text.begin(), text.end(), [](QChar c) {
               return c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f;
           });
}

QUrl withPath(const QUrl& base, const QByteArray& encodedPath, const QUrlQuery& query) {
    QByteArray address = base.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (address.endsWith('/')) address.chop(1);
    QUrl url = QUrl::fromEncoded(address + encodedPath, QUrl::StrictMode);
    if (!query.isEmpty()) url.setQuery(QString::fromLatin1(formEncoded(query)), QUrl::StrictMode);
    return url;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

UploadProgress::UploadProgress(CloudClient& client, QString fileName, qint64 total)
    : client_(client), fileName_(std::move(fileName)), total_(total) {}

void UploadProgress::report(qint64 position) {
    position = std::clamp<qint64>(position, 0, total_);
    if (position <= last_) return;
    last_ = position;
    emit client_.uploadProgress(fileName_, position, total_);
}

ProgressFn UploadProgress::part(qint64 offset, qint64 length) {
    return [this, offset, length](qint64 sent, qint64 requestTotal) {
        if (requestTotal > 0) report(offset + sent * length / requestTotal);
    };
}

// ---------------------------------------------------------------------------------------------

CloudClient::CloudClient(CloudConfig config, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      transport_(config_.userAgent, config_.transferTimeoutMs) {}

CloudClient::~CloudClient() = default;

QString CloudClient::serviceName() const { return cloudServiceName(config_.service); }

bool CloudClient::hasAppKey() const { return !config_.appKey.isEmpty(); }

void CloudClient::setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

void CloudClient::requireAppKey() const {
    if (!hasAppKey())
        throw CloudError(QStringLiteral("No application key is set up for %1.").arg(serviceName()));
}

// --- tokens ----------------------------------------------------------------------------------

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
    if (!config_.appSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), config_.appSecret);
    HttpRequest request;
    request.method = "POST";
    request.url = config_.tokenUrl;
    request.authorized = false;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"}};
    request.body = formEncoded(form);
    const HttpResponse response = execute(request);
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

// --- interactive sign-in ---------------------------------------------------------------------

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

// --- requests --------------------------------------------------------------------------------

bool CloudClient::bearerAllowed(const QUrl& url) const {
    return sameOrigin(url, config_.apiUrl) || sameOrigin(url, config_.contentUrl);
}

bool CloudClient::isRateLimited(const HttpResponse& response) const {
    return response.status == 429 || response.status == 503;
}

int CloudClient::retryDelayMs(const HttpResponse& response, int retry) const {
    qint64 delay = qint64(config_.retry.baseDelayMs) << std::min(retry, 20);
    const QByteArray retryAfter = response.header("Retry-After").trimmed();
    bool isNumber = false;
    const qint64 seconds = retryAfter.toLongLong(&isNumber);
    if (isNumber && seconds >= 0) {
        delay = seconds * 1000;
    } else if (!retryAfter.isEmpty()) {
        const QDateTime at =
            QDateTime::fromString(QString::fromLatin1(retryAfter), Qt::RFC2822Date);
        if (at.isValid()) delay = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(at));
    }
    return int(std::min<qint64>(delay, config_.retry.maxDelayMs));
}

void CloudClient::pause(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

HttpResponse CloudClient::execute(const HttpRequest& request, QFileDevice* sink,
                                  const ProgressFn& progress, bool refreshOnExpiry) {
    requireAppKey();
    const bool authorized = request.authorized && bearerAllowed(request.url);
    bool refreshed = false;
    int retries = 0;
    for (;;) {
        if (authorized && tokens_.accessToken.isEmpty()) {
            const bool renewed = refreshOnExpiry && !refreshed && refreshAccess();
            refreshed = true;
            if (!renewed) {
                throw CloudSignInRequired(
                    QStringLiteral("Please sign in to %1 first.").arg(serviceName()));
            }
        }
        const QByteArray bearer = authorized ? tokens_.accessToken.toUtf8() : QByteArray();
        HttpResponse response = transport_.send(request, bearer, sink, progress);
        if (authorized && response.status == 401 && refreshOnExpiry && !refreshed) {
            refreshed = true;
            if (!refreshAccess()) {
                throw CloudSignInRequired(
                    QStringLiteral("%1 no longer accepts the stored sign-in; please sign in "
                                   "again.")
                        .arg(serviceName()));
            }
            continue;
        }
        if (retries < config_.retry.maxRetries && isRateLimited(response)) {
            pause(retryDelayMs(response, retries++));
            continue;
        }
        return response;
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

void CloudClient::checkDepth(int depth) const {
    if (depth > kMaxTreeDepth) {
        throw CloudError(QStringLiteral("The folders at %1 are nested more than %2 deep.")
                             .arg(serviceName())
                             .arg(kMaxTreeDepth));
    }
}

void CloudClient::checkNewPage(QSet<QString>& seen, const QString& pageToken) const {
    if (seen.contains(pageToken)) {
        throw CloudError(
            QStringLiteral("%1 sent the same page of a listing twice.").arg(serviceName()));
    }
    seen.insert(pageToken);
}

HttpResponse CloudClient::sendInRanges(const HttpRequest& request, QFile& file, qint64 unit,
                                       int incompleteStatus,
                                       const std::function<qint64(const HttpResponse&)>& resumeAt,
                                       UploadProgress& progress) {
    const qint64 chunk = std::max(unit, config_.chunkSize / unit * unit);
    const qint64 total = file.size();
    qint64 offset = 0;
    int stalls = 0;
    for (;;) {
        const qint64 length = std::min(chunk, total - offset);
        HttpRequest part = request;
        part.body = readPart(file, offset, length);
        part.headers.append({"Content-Range", contentRange(offset, length, total)});
        const HttpResponse response = execute(part, nullptr, progress.part(offset, length));
        if (response.status != incompleteStatus) {
            if (!response.isSuccess()) fail(response);
            return response;
        }
        const qint64 next = resumeAt(response);
        if (next < 0 || next >= total || next > offset + length) {
            throw CloudError(QStringLiteral("%1 lost track of the upload of %2.")
                                 .arg(serviceName(), file.fileName()));
        }
        stalls = next > offset ? 0 : stalls + 1;
        if (stalls > config_.retry.maxRetries) {
            throw CloudError(QStringLiteral("%1 does not take the upload of %2 past byte %3.")
                                 .arg(serviceName(), file.fileName())
                                 .arg(offset));
        }
        offset = next;
    }
}

QByteArray CloudClient::contentRange(qint64 offset, qint64 length, qint64 total) {
    return "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(offset + length - 1) +
           '/' + QByteArray::number(total);
}

void CloudClient::countListed(qsizetype items) const {
    if (items > kMaxListedItems) {
        throw CloudError(QStringLiteral("%1 lists more than %2 items; the drive is too large to "
                                        "be shown.")
                             .arg(serviceName())
                             .arg(kMaxListedItems));
    }
}

QUrl CloudClient::apiUrl(const QByteArray& encodedPath, const QUrlQuery& query) const {
    return withPath(config_.apiUrl, encodedPath, query);
}

QUrl CloudClient::contentUrl(const QByteArray& encodedPath, const QUrlQuery& query) const {
    return withPath(config_.contentUrl, encodedPath, query);
}

QByteArray CloudClient::pathSegment(const QString& id) const {
    if (!isPlainSegment(id))
        throw CloudError(
            QStringLiteral("%1 listed an item with an unusable id.").arg(serviceName()));
    return QUrl::toPercentEncoding(id);
}

HttpRequest CloudClient::jsonRequest(const QByteArray& method, const QUrl& url,
                                     const QJsonObject& body) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

void CloudClient::setMultipartBody(HttpRequest& request, const QByteArray& subtype,
                                   const QList<BodyPart>& parts) {
    const QByteArray boundary = randomUrlSafeToken(24).toLatin1();
    request.headers.append({"Content-Type", "multipart/" + subtype + "; boundary=" + boundary});
    request.body.clear();
    for (const BodyPart& part : parts)
        request.body += "--" + boundary + "\r\n" + part.head + "\r\n\r\n" + part.data + "\r\n";
    request.body += "--" + boundary + "--\r\n";
}

QDateTime CloudClient::parseDate(const QString& text) {
    // Some services give seven fractional digits; Qt reads at most three.
    static const QRegularExpression longFraction(QStringLiteral("(\\.\\d{3})\\d+"));
    QString iso = text;
    iso.replace(longFraction, QStringLiteral("\\1"));
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

QByteArray CloudClient::readPart(QFile& file, qint64 offset, qint64 length) {
    QByteArray part;
    if (file.seek(offset)) part = file.read(length);
    if (part.size() != length) {
        throw CloudError(QStringLiteral("%1 could not be read whole; did it change while it was "
                                        "being uploaded?")
                             .arg(file.fileName()));
    }
    return part;
}

// --- drive operations ------------------------------------------------------------------------

const CloudItem* CloudClient::findItem(const QString& id) const {
    return findCloudItem(items_, id);
}

const CloudItem* CloudClient::folderFor(const CloudItem* target) const {
    if (!target) return nullptr;
    if (target->isFolder()) return target;
    return target->parentId.isEmpty() ? nullptr : findItem(target->parentId);
}

void CloudClient::checkName(const QString& name) const {
    if (name.trimmed().isEmpty() || !isPlainSegment(name)) {
        throw CloudError(QStringLiteral("The name \"%1\" cannot be used at %2: it must not be "
                                        "empty, \".\" or \"..\", nor hold / or \\.")
                             .arg(name, serviceName()));
    }
}

CloudItem CloudClient::placed(CloudItem item, const CloudItem* folder) {
    item.parentId = folder ? folder->id : QString();
    if (item.path.isEmpty()) item.path = childPath(folder, item.fileName);
    insertCloudItem(items_, item.parentId, item);
    return item;
}

void CloudClient::getDriveInfo() {
    requireAppKey();
    items_ = fetchTree();
}

std::vector<CloudItem> CloudClient::fetchTree() {
    qsizetype listed = 0;
    return listTree(rootFolderId(), nullptr, 0, listed);
}

std::vector<CloudItem> CloudClient::listFolder(const QString&) { return {}; }

std::vector<CloudItem> CloudClient::listTree(const QString& folderId, const CloudItem* parent,
                                             int depth, qsizetype& listed) {
    checkDepth(depth);
    std::vector<CloudItem> children = listFolder(folderId);
    listed += children.size();
    countListed(listed);
    for (CloudItem& child : children) {
        child.parentId = parent ? parent->id : QString();
        child.path = childPath(parent, child.fileName);
        if (child.isFolder()) child.children = listTree(child.id, &child, depth + 1, listed);
    }
    return children;
}

CloudItem CloudClient::createFolder(const CloudItem* parent, const QString& name) {
    requireAppKey();
    checkName(name);
    const CloudItem* folder = folderFor(parent);
    CloudItem item = createFolderIn(folder, name);
    item.itemType = CloudItemType::Folder;
    return placed(std::move(item), folder);
}

CloudItem CloudClient::upload(const CloudItem* target, const QString& localPath) {
    requireAppKey();
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw CloudError(QStringLiteral("Cannot read %1: %2").arg(localPath, file.errorString()));
    const QString name = QFileInfo(localPath).fileName();
    checkName(name);
    const CloudItem* folder = folderFor(target);
    const qint64 total = file.size();
    UploadProgress progress(*this, localPath, total);
    progress.report(0);
    CloudItem item = total > config_.largeFileThreshold
                         ? uploadInParts(folder, name, file, progress)
                         : uploadWhole(folder, name, readPart(file, 0, total), progress);
    progress.report(total);
    item.itemType = CloudItemType::File;
    return placed(std::move(item), folder);
}

void CloudClient::download(const CloudItem& item, const QString& localPath) {
    requireAppKey();
    if (item.isFolder()) {
        throw CloudError(
            QStringLiteral("%1 is a folder; only files can be downloaded.").arg(item.fileName));
    }
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly))
        throw CloudError(QStringLiteral("Cannot write %1: %2").arg(localPath, file.errorString()));
    call(downloadRequest(item), &file);
    if (!file.commit())
        throw CloudError(QStringLiteral("Cannot write %1: %2").arg(localPath, file.errorString()));
}

void CloudClient::deleteItem(const CloudItem& item) {
    requireAppKey();
    const QString id = item.id;
    deleteAtService(item);
    removeCloudItem(items_, id);
}

QUrl CloudClient::previewLink(const CloudItem& item) { return item.previewLink; }

QByteArray CloudClient::fetchPreview(const QUrl& link, qint64 maxBytes) {
    if (!link.isValid() || (link.scheme() != u"https" && link.scheme() != u"http")) return {};
    HttpRequest request;
    request.url = link;
    request.maxBodyBytes = maxBytes;
    try {
        const HttpResponse response = execute(request);
        return response.isSuccess() ? response.body : QByteArray();
    } catch (const CloudError&) {
        return {};  // a picture that cannot be fetched leaves the preview empty
    }
}
