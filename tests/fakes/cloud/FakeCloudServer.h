#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

#include "tests/fakes/cloud/FakeDrive.h"
#include "tests/fakes/cloud/FakeHttpServer.h"

struct FakeRequestRecord {
    QByteArray method;
    QByteArray path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;
    qint64 bodySize = 0;
    bool downloadHost = false;  // came to the second host
    bool http2 = false;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// A part of a multipart body.
struct FakeBodyPart {
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray data;
};

// An upload that arrives in parts.
struct FakeUploadSession {
    QString parentId;
    QString name;
    qint64 total = 0;
    qint64 received = 0;
    QString contentPath;
};

// What the four fake services share: the sign-in and token endpoints (codes, PKCE, refresh,
// rotation), bearer checks, injected failures, a drive, a request log, and a second host
// for downloads that must be reached without the token.
class FakeCloudServer : public QObject {
    Q_OBJECT
public:
    struct Grant {
        QString accessToken;
        QString refreshToken;
    };

    explicit FakeCloudServer(const QString& rootId, std::function<QString()> newId,
                             QObject* parent = nullptr);
    ~FakeCloudServer() override;

    // Serves both hosts over TLS with this configuration (before listen()).
    void setTls(const QSslConfiguration& configuration, FakeHttp2 http2 = FakeHttp2::NotOffered);
    bool listen();
    QUrl baseUrl() const { return api_.baseUrl(); }
    QUrl authUrl() const;
    QUrl tokenUrl() const;
    QUrl apiUrl() const;
    QUrl contentUrl() const;
    FakeDrive& drive() { return drive_; }
    const FakeDrive& drive() const { return drive_; }

    QString clientId() const { return QStringLiteral("fake-client-id"); }
    QString clientSecret() const { return QStringLiteral("fake-client-secret"); }

    // Tokens as a finished sign-in would have left them.
    Grant grantTokens();
    void expireAccessTokens() { accessTokens_.clear(); }
    void revokeRefreshTokens() { refreshTokens_.clear(); }
    void setDenySignIn(bool deny) { denySignIn_ = deny; }
    int refreshGrants() const { return refreshGrants_; }

    // The next `count` API requests are answered with `status` (and a Retry-After, in either
    // form RFC 9110 section 10.2.3 gives it: seconds or an HTTP-date). The services send one with
    // their rate limits: https://developer.box.com/guides/api-calls/permissions-and-errors/
    // rate-limits/, https://developers.dropbox.com/dbx-performance-guide,
    // https://developers.google.com/drive/api/guides/limits (403 or 429),
    // https://learn.microsoft.com/en-us/graph/throttling.
    void failNext(int count, int status, const QByteArray& retryAfter = {},
                  const QByteArray& jsonBody = {});
    void setPageSize(int size) { pageSize_ = size; }
    // Every answer comes this long after its request, as from a service far away.
    void setLatency(int milliseconds) { latencyMs_ = milliseconds; }
    // Every answer's body comes one byte at a time, this long apart (0: at once).
    void setDrip(int milliseconds) { dripMs_ = milliseconds; }
    // From now on request bodies are left unread (over HTTP/1.1), as by a stalled service.
    void stallRequestBodies() {
        api_.stallRequestBodies();
        downloads_.stallRequestBodies();
    }
    // Listings of a broken service that never end (each fake's listing names the reference
    // page of its paging): every page says that more follows and
    enum class HostileListing {
        None,
        Endless,        // lists nothing, under a fresh page token each time
        OneNewPerPage,  // lists one item never listed before, under a fresh page token
        SameToken,      // lists nothing, and names the same page token each time
    };
    void setHostileListing(HostileListing mode) { hostileListing_ = mode; }
    // From now on the token address answers with a redirect (`status`) to `target`. No service
    // does so: its token endpoint answers itself (RFC 6749 section 5), so a redirect there is a
    // hijacked or misconfigured address.
    void redirectTokenRequests(const QUrl& target, int status);
    // From now on links on the download host answer 410 Gone, as a Dropbox temporary link does
    // once it has expired (https://www.dropbox.com/developers/documentation/http/documentation
    // #files-get_temporary_link).
    void expireDownloadLinks() { linksExpired_ = true; }
    // Only this redirect address is accepted, where the service holds the application to its
    // registered one (Box, Dropbox); any loopback port is accepted while it is empty.
    void setRegisteredRedirect(const QString& address) { registeredRedirect_ = address; }
    // The `nth` upload part from now on (counted from 1) is answered with `status` after the
    // service kept `kept` bytes of it (all of them when -1); kCutOff: the answer is lost.
    void interruptPart(int nth, int status, qint64 kept = -1);
    // The `nth` upload part from now on and every part after it are refused with `status`,
    // none of them kept.
    void refusePartsFrom(int nth, int status);
    static constexpr int kCutOff = -1;
    // The forms sent to the token address, in order.
    QList<QUrlQuery> tokenForms() const { return tokenForms_; }
    QList<FakeRequestRecord> requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }
    // Requests whose path contains `part`.
    QList<FakeRequestRecord> requestsTo(const QByteArray& part) const;

protected:
    enum class Area { Api, Content, Other };
    struct Paths {
        QByteArray auth, token, api, content;
    };
    virtual Paths paths() const = 0;
    virtual bool rotatesRefreshTokens() const = 0;
    virtual bool requiresPkce() const { return true; }
    // What the service does with the application secret in a token request.
    enum class SecretRule { Required, Optional, Refused };
    virtual SecretRule secretRule() const = 0;
    virtual bool holdsToRegisteredRedirect() const { return false; }
    // `path` is relative to the area's prefix (Other: the whole path).
    virtual FakeHttpResponse route(const FakeHttpRequest& request, Area area,
                                   const QByteArray& path) = 0;
    virtual FakeHttpResponse unauthorized() const;

    QUrl downloadUrl(const QString& id) const;
    int pageSize(int requested) const;
    bool hostileListing() const { return hostileListing_ != HostileListing::None; }
    // A page of the hostile listing: the items it lists (one new file in `folderId` for
    // OneNewPerPage) and the page token it names next.
    struct HostilePage {
        QList<const FakeItem*> items;
        QString nextToken;
    };
    HostilePage hostilePage(const QString& folderId);
    static QJsonObject jsonBody(const FakeHttpRequest& request);
    // The request's body, also when it was spooled to disk.
    static QByteArray bodyOf(const FakeHttpRequest& request);
    static QList<FakeBodyPart> multipart(const FakeHttpRequest& request);
    static QString decoded(const QByteArray& percentEncoded);
    // Parses "bytes a-b/total".
    static bool contentRange(const FakeHttpRequest& request, qint64* first, qint64* last,
                             qint64* total);
    // Opens a session; its id.
    QString openSession(const QString& parentId, const QString& name, qint64 total);
    FakeUploadSession* session(const QString& id);
    // Appends bytes at `offset` (which must be where the session stands).
    bool appendToSession(FakeUploadSession& session, qint64 offset, const QByteArray& data);
    // An interruption due at this part: keeps its share of `data` (appended at `offset`) and
    // gives the status to answer with; 0 when none is due.
    int takeInterruption(FakeUploadSession& session, qint64 offset, const QByteArray& data);
    // The status an interruption due at this part answers with (0 when none is due), and how
    // many bytes of the part the service keeps (-1: all).
    int interruptionDue(qint64* kept);
    // Turns a complete session into a file; its id.
    QString finishSession(const QString& id);

private:
    FakeHttpResponse handle(const FakeHttpRequest& request, bool downloadHost);
    FakeHttpResponse answer(const FakeHttpRequest& request);
    FakeHttpResponse authorize(const FakeHttpRequest& request);
    FakeHttpResponse token(const FakeHttpRequest& request);
    FakeHttpResponse download(const FakeHttpRequest& request);
    QString issue(const char* prefix);

    struct CodeGrant {
        QString redirectUri;
        QString challenge;
    };
    struct Failure {
        int status;
        QByteArray retryAfter;
        QByteArray body;
    };

    FakeHttpServer api_;
    FakeHttpServer downloads_;
    FakeDrive drive_;
    QHash<QString, CodeGrant> codes_;
    QSet<QString> accessTokens_;
    QSet<QString> refreshTokens_;
    QList<Failure> failures_;
    QList<FakeRequestRecord> requests_;
    QHash<QString, FakeUploadSession> sessions_;
    QList<QUrlQuery> tokenForms_;
    QString registeredRedirect_;
    struct Interruption {
        int nth = 0;
        int status = 0;
        qint64 kept = -1;
        bool lasting = false;  // also every part after the nth
    };
    Interruption interruption_;
    int partsSeen_ = 0;
    bool denySignIn_ = false;
    HostileListing hostileListing_ = HostileListing::None;
    bool linksExpired_ = false;
    QUrl tokenRedirect_;
    int tokenRedirectStatus_ = 0;
    int refreshGrants_ = 0;
    int issued_ = 0;
    int pageSize_ = 1000;
    int latencyMs_ = 0;
    int dripMs_ = 0;
};
