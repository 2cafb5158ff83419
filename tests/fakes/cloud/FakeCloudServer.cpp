#include "tests/fakes/cloud/FakeCloudServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

FakeCloudServer::FakeCloudServer(const QString& rootId, std::function<QString()> newId,
                                 QObject* parent)
    : QObject(parent),
      api_([this](const FakeHttpRequest& request) { return handle(request, false); }),
      downloads_([this](const FakeHttpRequest& request) { return handle(request, true); }),
      drive_(rootId, std::move(newId)) {}

FakeCloudServer::~FakeCloudServer() = default;

void FakeCloudServer::setTls(const QSslConfiguration& configuration, FakeHttp2 http2) {
    api_.setTls(configuration, http2);
    downloads_.setTls(configuration, http2);
}

bool FakeCloudServer::listen() { return api_.listen() && downloads_.listen(); }

QUrl FakeCloudServer::authUrl() const {
    return QUrl::fromEncoded(baseUrl().toEncoded() + paths().auth);
}

QUrl FakeCloudServer::tokenUrl() const {
    return QUrl::fromEncoded(baseUrl().toEncoded() + paths().token);
}

QUrl FakeCloudServer::apiUrl() const {
    return QUrl::fromEncoded(baseUrl().toEncoded() + paths().api);
}

QUrl FakeCloudServer::contentUrl() const {
    return QUrl::fromEncoded(baseUrl().toEncoded() + paths().content);
}

QUrl FakeCloudServer::downloadUrl(const QString& id) const {
    return QUrl::fromEncoded(downloads_.baseUrl().toEncoded() + "/dl/" +
                             QUrl::toPercentEncoding(id));
}

QString FakeCloudServer::issue(const char* prefix) {
    const int serial = ++issued_;
    return QString::fromLatin1(prefix) + QString::number(serial) + u'-' +
           QString::number(quint64(qHash(serial * 7919)), 16);
}

FakeCloudServer::Grant FakeCloudServer::grantTokens() {
    Grant grant{issue("at-"), issue("rt-")};
    accessTokens_.insert(grant.accessToken);
    refreshTokens_.insert(grant.refreshToken);
    return grant;
}

void FakeCloudServer::failNext(int count, int status, const QByteArray& retryAfter,
                               const QByteArray& jsonBody) {
    for (int i = 0; i < count; ++i) failures_.append({status, retryAfter, jsonBody});
}

void FakeCloudServer::redirectTokenRequests(const QUrl& target, int status) {
    tokenRedirect_ = target;
    tokenRedirectStatus_ = status;
}

QList<FakeRequestRecord> FakeCloudServer::requestsTo(const QByteArray& part) const {
    QList<FakeRequestRecord> matching;
    for (const FakeRequestRecord& record : requests_) {
        if (record.path.contains(part)) matching.append(record);
    }
    return matching;
}

FakeCloudServer::HostilePage FakeCloudServer::hostilePage(const QString& folderId) {
    HostilePage page;
    if (hostileListing_ == HostileListing::SameToken) {
        page.nextToken = QStringLiteral("page-again");
        return page;
    }
    page.nextToken = issue("page-");
    if (hostileListing_ == HostileListing::OneNewPerPage) {
        const QString id = drive_.addFile(folderId, issue("new-") + QStringLiteral(".txt"), {});
        page.items.append(drive_.item(id));
    }
    return page;
}

int FakeCloudServer::pageSize(int requested) const {
    return requested > 0 ? std::min(requested, pageSize_) : pageSize_;
}

FakeHttpResponse FakeCloudServer::unauthorized() const {
    return FakeHttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("unauthorized")}});
}

FakeHttpResponse FakeCloudServer::handle(const FakeHttpRequest& request, bool downloadHost) {
    requests_.append({request.method, request.path, request.query, request.headers,
                      request.bodySize, downloadHost, request.http2});
    FakeHttpResponse response = downloadHost ? download(request) : answer(request);
    response.delayMs = latencyMs_;
    response.dripMs = dripMs_;
    return response;
}

FakeHttpResponse FakeCloudServer::answer(const FakeHttpRequest& request) {
    const Paths prefixes = paths();
    if (request.path == prefixes.auth) return authorize(request);
    if (request.path == prefixes.token) {
        if (tokenRedirectStatus_ != 0)
            return FakeHttpResponse::redirect(tokenRedirect_, tokenRedirectStatus_);
        return token(request);
    }
    if (!failures_.isEmpty()) {
        const Failure failure = failures_.takeFirst();
        FakeHttpResponse response = FakeHttpResponse::json(failure.status, {});
        response.body = failure.body.isEmpty() ? QByteArray("{}") : failure.body;
        if (!failure.retryAfter.isEmpty())
            response.headers.append({"Retry-After", failure.retryAfter});
        return response;
    }
    Area area = Area::Other;
    QByteArray rest = request.path;
    // The longer prefix first: one may begin with the other.
    const bool contentFirst = prefixes.content.size() > prefixes.api.size();
    const QByteArray first = contentFirst ? prefixes.content : prefixes.api;
    const QByteArray second = contentFirst ? prefixes.api : prefixes.content;
    for (const QByteArray& prefix : {first, second}) {
        if (request.path.startsWith(prefix + '/') || request.path == prefix) {
            area = prefix == prefixes.content ? Area::Content : Area::Api;
            rest = request.path.mid(prefix.size());
            break;
        }
    }
    if (area != Area::Other) {
        const QByteArray authorization = request.header("Authorization");
        if (!authorization.startsWith("Bearer ") ||
            !accessTokens_.contains(QString::fromLatin1(authorization.mid(7))))
            return unauthorized();
    }
    return route(request, area, rest);
}

FakeHttpResponse FakeCloudServer::download(const FakeHttpRequest& request) {
    if (!request.header("Authorization").isEmpty())
        return FakeHttpResponse::text(400, "the token must not come to the download host");
    if (!request.path.startsWith("/dl/")) return FakeHttpResponse::text(404, "no such download");
    if (linksExpired_) return FakeHttpResponse::text(410, "this link has expired");
    const FakeItem* item = drive_.item(decoded(request.path.mid(4)));
    if (!item || item->folder) return FakeHttpResponse::text(404, "no such file");
    return FakeHttpResponse::file(item->contentPath);
}

FakeHttpResponse FakeCloudServer::authorize(const FakeHttpRequest& request) {
    const QUrlQuery& query = request.query;
    const QString redirectUri =
        query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    const bool registered = holdsToRegisteredRedirect() && !registeredRedirect_.isEmpty()
                                ? redirectUri == registeredRedirect_
                                : redirectUri.startsWith(u"http://127.0.0.1:");
    if (query.queryItemValue(QStringLiteral("client_id")) != clientId() || !registered)
        return FakeHttpResponse::text(400, "unknown application or redirect address");
    QUrl back(redirectUri);
    QUrlQuery answer;
    answer.addQueryItem(QStringLiteral("state"),
                        query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    const QString challenge = query.queryItemValue(QStringLiteral("code_challenge"));
    const bool pkceMissing =
        requiresPkce() &&
        (challenge.isEmpty() ||
         query.queryItemValue(QStringLiteral("code_challenge_method")) != u"S256");
    if (query.queryItemValue(QStringLiteral("response_type")) != u"code" || pkceMissing) {
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("invalid_request"));
    } else if (denySignIn_) {
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        answer.addQueryItem(QStringLiteral("error_description"),
                            QStringLiteral("The user denied access"));
    } else {
        const QString code = issue("code/+");
        codes_.insert(code, {redirectUri, challenge});
        answer.addQueryItem(QStringLiteral("code"),
                            QString::fromLatin1(QUrl::toPercentEncoding(code)));
    }
    back.setQuery(answer);
    return FakeHttpResponse::redirect(back);
}

FakeHttpResponse FakeCloudServer::token(const FakeHttpRequest& request) {
    const auto refuse = [](const char* error) {
        return FakeHttpResponse::json(
            400, {{QStringLiteral("error"), QString::fromLatin1(error)},
                  {QStringLiteral("error_description"), QStringLiteral("refused by the fake")}});
    };
    if (request.method != "POST" ||
        !request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
        return refuse("invalid_request");
    const QUrlQuery form(QString::fromLatin1(request.body));
    tokenForms_.append(form);
    const auto value = [&](const char* key) {
        return form.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    const bool hasSecret = form.hasQueryItem(QStringLiteral("client_secret"));
    if (secretRule() == SecretRule::Refused && hasSecret) {
        return FakeHttpResponse::json(
            401, {{QStringLiteral("error"), QStringLiteral("invalid_client")},
                  {QStringLiteral("error_description"),
                   QStringLiteral("AADSTS700025: Client is public so neither 'client_assertion' "
                                  "nor 'client_secret' should be presented.")}});
    }
    const bool secretMissing = secretRule() == SecretRule::Required && !hasSecret;
    if (value("client_id") != clientId() || secretMissing ||
        (hasSecret && value("client_secret") != clientSecret()))
        return refuse("invalid_client");
    Grant grant{issue("at-"), QString()};
    const QString grantType = value("grant_type");
    if (grantType == u"authorization_code") {
        const auto code = codes_.constFind(value("code"));
        if (code == codes_.constEnd() || code->redirectUri != value("redirect_uri"))
            return refuse("invalid_grant");
        const QByteArray verifierHash =
            QCryptographicHash::hash(value("code_verifier").toLatin1(), QCryptographicHash::Sha256);
        const QString expected = QString::fromLatin1(
            verifierHash.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (!code->challenge.isEmpty() && code->challenge != expected)
            return refuse("invalid_grant");
        codes_.remove(value("code"));
        grant.refreshToken = issue("rt-");
    } else if (grantType == u"refresh_token") {
        if (!refreshTokens_.contains(value("refresh_token"))) return refuse("invalid_grant");
        ++refreshGrants_;
        if (rotatesRefreshTokens()) {
            refreshTokens_.remove(value("refresh_token"));
            grant.refreshToken = issue("rt-");
        }
    } else {
        return refuse("unsupported_grant_type");
    }
    accessTokens_.insert(grant.accessToken);
    QJsonObject answer{{QStringLiteral("access_token"), grant.accessToken},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), 3600}};
    if (!grant.refreshToken.isEmpty()) {
        refreshTokens_.insert(grant.refreshToken);
        answer.insert(QStringLiteral("refresh_token"), grant.refreshToken);
    }
    return FakeHttpResponse::json(200, answer);
}

QJsonObject FakeCloudServer::jsonBody(const FakeHttpRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

QByteArray FakeCloudServer::bodyOf(const FakeHttpRequest& request) {
    if (request.bodyFile.isEmpty()) return request.body;
    QFile file(request.bodyFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString FakeCloudServer::decoded(const QByteArray& percentEncoded) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(percentEncoded));
}

QList<FakeBodyPart> FakeCloudServer::multipart(const FakeHttpRequest& request) {
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0) return {};
    const QByteArray delimiter = "--" + type.mid(at + 9);
    QList<FakeBodyPart> parts;
    qsizetype position = request.body.indexOf(delimiter);
    while (position >= 0) {
        const qsizetype start = position + delimiter.size();
        if (request.body.mid(start, 2) == "--") break;
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, start);
        if (next < 0) break;
        const QByteArray chunk = request.body.mid(start + 2, next - start - 2);
        const qsizetype blank = chunk.indexOf("\r\n\r\n");
        FakeBodyPart part;
        for (const QByteArray& line : chunk.left(blank).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.headers.insert(line.left(colon).trimmed().toLower(),
                                    line.mid(colon + 1).trimmed());
        }
        part.data = chunk.mid(blank + 4);
        parts.append(part);
        position = next + 2;
    }
    return parts;
}

bool FakeCloudServer::contentRange(const FakeHttpRequest& request, qint64* first, qint64* last,
                                   qint64* total) {
    static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
    const auto match = pattern.match(QString::fromLatin1(request.header("Content-Range")));
    if (!match.hasMatch()) return false;
    *first = match.captured(1).toLongLong();
    *last = match.captured(2).toLongLong();
    *total = match.captured(3).toLongLong();
    return *first <= *last && *last < *total && *last - *first + 1 == request.bodySize;
}

QString FakeCloudServer::openSession(const QString& parentId, const QString& name, qint64 total) {
    const QString id = issue("session-");
    sessions_.insert(id, {parentId, name, total, 0, drive_.newContentPath()});
    return id;
}

FakeUploadSession* FakeCloudServer::session(const QString& id) {
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : &*it;
}

bool FakeCloudServer::appendToSession(FakeUploadSession& session, qint64 offset,
                                      const QByteArray& data) {
    if (offset != session.received || session.received + data.size() > session.total) return false;
    QFile file(session.contentPath);
    if (!file.open(QIODevice::Append) || file.write(data) != data.size()) return false;
    session.received += data.size();
    return true;
}

void FakeCloudServer::interruptPart(int nth, int status, qint64 kept) {
    interruption_ = {nth, status, kept};
    partsSeen_ = 0;
}

void FakeCloudServer::refusePartsFrom(int nth, int status) {
    interruption_ = {nth, status, 0, true};
    partsSeen_ = 0;
}

int FakeCloudServer::interruptionDue(qint64* kept) {
    if (interruption_.nth == 0 || ++partsSeen_ < interruption_.nth) return 0;
    const Interruption due = interruption_;
    if (!due.lasting) interruption_ = {};
    *kept = due.kept;
    return due.status;
}

int FakeCloudServer::takeInterruption(FakeUploadSession& session, qint64 offset,
                                      const QByteArray& data) {
    qint64 kept = -1;
    const int status = interruptionDue(&kept);
    if (status == 0) return 0;
    appendToSession(session, offset, data.left(kept < 0 ? data.size() : kept));
    return status;
}

QString FakeCloudServer::finishSession(const QString& id) {
    const FakeUploadSession finished = sessions_.take(id);
    return drive_.addFileAt(finished.parentId, finished.name, finished.contentPath);
}
