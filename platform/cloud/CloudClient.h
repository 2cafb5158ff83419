#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrlQuery>
#include <deque>
#include <functional>
#include <vector>

#include "platform/cloud/CloudConfig.h"
#include "platform/cloud/CloudItem.h"
#include "platform/cloud/HttpTransport.h"
#include "platform/cloud/ListingGuard.h"
#include "platform/cloud/LoopbackRedirectListener.h"
#include "platform/cloud/TokenFile.h"

class QFile;
class CloudClient;

// Turns the bytes sent of one upload into upload-progress events of the client: positions
// only grow, and the last event is (total, total).
class UploadProgress {
public:
    UploadProgress(CloudClient& client, QString fileName, qint64 total);

    void report(qint64 position);
    // Progress of a request that carries the file's bytes [offset, offset + length).
    ProgressFn part(qint64 offset, qint64 length);

private:
    CloudClient& client_;
    QString fileName_;
    qint64 total_;
    qint64 last_ = -1;
};

// A client of one cloud storage service. Every operation is synchronous for the caller
// (it waits in a local event loop) and raises CloudError when it fails; CloudSignInRequired
// means the stored tokens are gone and cannot be refreshed, so the user has to sign in.
// Interactive sign-in is the only asynchronous part: doAuth() returns at once and the
// outcome arrives as receivedAccessToken() and/or authFormClosed().
class CloudClient : public QObject {
    Q_OBJECT
public:
    // Opens an address in a web browser; false when it could not.
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit CloudClient(CloudConfig config, QObject* parent = nullptr);
    ~CloudClient() override;

    const CloudConfig& config() const { return config_; }
    QString serviceName() const;
    // False when no application key is configured; the client then makes no request.
    bool hasAppKey() const;
    void setUrlOpener(UrlOpener opener);

    // Reads the token file (no tokens when it or its values are missing).
    void loadTokens();
    // True when the service accepts the current access token.
    bool testTokens();
    // True when a fresh access token was obtained with the refresh token (saved at once).
    bool refreshAccess();
    void saveTokens();
    // Forgets the tokens and removes the token file.
    void clearTokens();
    bool hasTokens() const { return !tokens_.isEmpty(); }

    // Starts sign-in: opens the authorisation page and waits for its redirect to the loopback
    // address. Returns at once; on success receivedAccessToken() then authFormClosed() are
    // emitted, on failure authFailed() then authFormClosed(), on cancelAuth() authFormClosed().
    void doAuth();
    void cancelAuth();
    bool isAuthorizing() const { return authorizing_; }
    // The port the sign-in redirect is received on while isAuthorizing().
    quint16 redirectPort() const;

    // Reloads the whole folder tree of the drive.
    void getDriveInfo();
    // The drive's top-level items as loaded by getDriveInfo() and changed by the operations
    // below; references into it are invalidated by each of them.
    const std::vector<CloudItem>& items() const { return items_; }
    const CloudItem* findItem(const QString& id) const;

    // Creates a folder in `parent` (at the root when null; in a file's folder for a file).
    CloudItem createFolder(const CloudItem* parent, const QString& name);
    // Uploads a local file into `target` (a folder, or the folder of a file; null: root),
    // under the file's own name, emitting uploadProgress(); returns the new item.
    CloudItem upload(const CloudItem* target, const QString& localPath);
    // Writes the content of the file item to `localPath` (and nothing else), streamed; the
    // path keeps its old content when the download fails. A folder or a document that lives
    // only at the service is refused with a message naming it.
    void download(const CloudItem& item, const QString& localPath);
    // Deletes the item at the service (into its trash where it has one) and from items().
    void deleteItem(const CloudItem& item);
    // An address from which the item's picture can be fetched with fetchPreview().
    virtual QUrl previewLink(const CloudItem& item);
    // The content at `link` (the token goes only to the service's own hosts); empty when it
    // cannot be fetched or is larger than `maxBytes`.
    QByteArray fetchPreview(const QUrl& link, qint64 maxBytes);
    // The content of the file item, read into memory; empty when it cannot be fetched or is
    // larger than `maxBytes`.
    QByteArray fetchContent(const CloudItem& item, qint64 maxBytes);

signals:
    void receivedAccessToken();
    void authFormClosed();
    void authFailed(const QString& message);
    void uploadProgress(const QString& fileName, qint64 position, qint64 total);

protected:
    // Service specifics.
    virtual void addAuthorizationParameters(QUrlQuery& query) const;
    virtual bool usesPkce() const { return true; }
    // Whether the token requests carry the application secret: confidential registrations
    // need it, public ones (PKCE) are refused when they send one.
    virtual bool needsSecret() const = 0;
    virtual HttpRequest tokenTestRequest() const = 0;
    // The whole tree, each item with its path and parent.
    virtual std::vector<CloudItem> fetchTree() = 0;
    virtual QString rootFolderId() const { return {}; }
    virtual CloudItem createFolderIn(const CloudItem* folder, const QString& name) = 0;
    virtual CloudItem uploadWhole(const CloudItem* folder, const QString& name,
                                  const QByteArray& content, UploadProgress& progress) = 0;
    virtual CloudItem uploadInParts(const CloudItem* folder, const QString& name, QFile& file,
                                    UploadProgress& progress) = 0;
    virtual HttpRequest downloadRequest(const CloudItem& item) const = 0;
    virtual void deleteAtService(const CloudItem& item) = 0;
    // The service's own explanation in an error answer.
    virtual QString serviceMessage(const HttpResponse& response) const;
    // A rate limit or a passing failure of the service (429, 500, 502, 503, 504).
    virtual bool isRetryable(const HttpResponse& response) const;
    // The OAuth error form ({"error", "error_description"}), the nested form
    // ({"error": {"message"}}) or a short text body.
    static QString genericMessage(const HttpResponse& response);

    // Sends a request: the access token is added for the service's own hosts, retryable
    // answers are retried with backoff within the retry policy (unless `retryFailures` is
    // off), and an expired token (401) is refreshed once and the request replayed. Returns
    // whatever status the service answered with at last.
    HttpResponse execute(const HttpRequest& request, QFileDevice* sink = nullptr,
                         const ProgressFn& progress = {}, bool refreshOnExpiry = true,
                         bool retryFailures = true);
    // execute(), raising the service's message unless the status is 2xx.
    HttpResponse call(const HttpRequest& request, QFileDevice* sink = nullptr,
                      const ProgressFn& progress = {});
    QJsonObject callJson(const HttpRequest& request, const ProgressFn& progress = {});
    [[noreturn]] void fail(const HttpResponse& response) const;
    QJsonObject jsonObject(const HttpResponse& response) const;
    // Waits without taking user input (see waitDroppingInput()).
    void pause(int milliseconds);
    int retryDelayMs(const HttpResponse& response, int retry) const;
    // Keep a folder tree within sane bounds: raise CloudError past the item cap or the depth.
    void countListed(qsizetype items) const;
    void checkDepth(int depth) const;
    // A guard for one paged listing, with the configured limits.
    ListingGuard newListing() const { return ListingGuard(serviceName(), config_.listing); }
    // Listed items by the id of the folder whose contents they are.
    using ItemsByFolder = QHash<QString, std::vector<CloudItem>>;
    // The tree below `folderId` (`parent` its item, null for the root) put together from
    // `byFolder`, with paths and parents; a folder's children are those of its content id, and
    // a shortcut to a folder above (`above`: their content ids) is shown but not entered again.
    std::vector<CloudItem> assembleTree(const ItemsByFolder& byFolder, const QString& folderId,
                                        const CloudItem* parent, QStringList& above) const;
    // Sends the requests in `due` side by side (config().listing.foldersAtOnce at once), with
    // the retries of execute(); `answered` gets each answer (2xx) and may add requests to `due`.
    // A rate limit or passing failure starts nothing new until those under way have ended,
    // then waits as the service asks and goes on; an expired token is renewed. Any other
    // answer, or an error `answered` raises, ends it with that error.
    void executeSideBySide(std::deque<HttpRequest>& due,
                           const std::function<void(const HttpRequest&, const HttpResponse&)>& answered);
    std::vector<CloudItem>& mutableItems() { return items_; }
    // Where new items of `folder` go (a shortcut's target); the root's id when null.
    QString idOrRoot(const CloudItem* folder) const {
        return folder ? folder->contentId() : rootFolderId();
    }

    // A resumable upload: the file goes in parts of the configured chunk size rounded down to
    // a multiple of `unit` (one unit at least), each sent as `request` with a Content-Range.
    struct RangedUpload {
        HttpRequest request;
        qint64 unit = 1;
        int incompleteStatus = 0;  // the answer to a part that leaves the upload open
        // The offset the service wants next, from an incomplete answer (-1: unreadable).
        std::function<qint64(const HttpResponse&)> resumeAt;
        // After a part failed on the way (a passing failure or a cut connection): where the
        // service stands, as an incomplete answer, or its final answer when it has it all.
        std::function<HttpResponse()> askStanding;
    };
    // Sends the parts, going on from where the service stands after each answer or failure;
    // returns the answer to the last part (2xx).
    HttpResponse sendInRanges(const RangedUpload& upload, QFile& file, UploadProgress& progress);
    // An upload whose parts go side by side.
    struct PartsUpload {
        qsizetype count = 0;
        bool lastAlone = false;  // the last part goes only once all others were taken
        // Part i, with a slice of the file as its body.
        std::function<HttpRequest(qsizetype)> request;
        // Gets the answer (2xx) to each part as it arrives.
        std::function<void(qsizetype, const HttpResponse&)> accepted;
        // For a service that never takes a part twice: drops from `parts` (which failed on the
        // way, or were refused as `refusedAsHeld` says) those it holds, as taken. Unset: such
        // parts are sent again whole.
        std::function<void(std::vector<qsizetype>& parts)> dropHeld;
        std::function<bool(const HttpResponse&)> refusedAsHeld;
    };
    // Sends the parts side by side (config().parallelParts at once). A part that failed on the
    // way (a passing failure or a cut connection) goes again within the retry policy, unless
    // the service holds it already; an expired token is renewed. Any other answer raises the
    // service's message.
    void sendPartsTogether(const PartsUpload& upload, UploadProgress& progress);
    // "bytes first-last/total" for the `length` bytes from `offset`.
    static QByteArray contentRange(qint64 offset, qint64 length, qint64 total);

    QUrl apiUrl(const QByteArray& encodedPath, const QUrlQuery& query = {}) const;
    QUrl contentUrl(const QByteArray& encodedPath, const QUrlQuery& query = {}) const;
    // An item id as one percent-encoded path segment; refuses ids that could move the path.
    QByteArray pathSegment(const QString& id) const;
    static HttpRequest jsonRequest(const QByteArray& method, const QUrl& url,
                                   const QJsonObject& body);
    // One part of a multipart body: its header lines (CRLF between them) and its data.
    struct BodyPart {
        QByteArray head;
        QByteArray data;
    };
    // Gives `request` a multipart/`subtype` body of `parts` under a fresh random boundary.
    static void setMultipartBody(HttpRequest& request, const QByteArray& subtype,
                                 const QList<BodyPart>& parts);
    static QDateTime parseDate(const QString& text);
    // Exactly `length` bytes of `file` from `offset`.
    static QByteArray readPart(QFile& file, qint64 offset, qint64 length);

private:
    enum class TokenAnswer { Granted, Refused };
    TokenAnswer requestTokens(QUrlQuery form, QString* refusal);
    LoopbackRedirectListener& listener();
    QUrl authorizationUrl() const;
    QString redirectUri() const;
    LoopbackRedirectListener::Page receiveRedirect(const QUrlQuery& query);
    void endAuth();
    void requireAppKey() const;
    bool bearerAllowed(const QUrl& url) const;
    // The access token `request` carries (none off the service's hosts); when there is none
    // yet, it is obtained with the refresh token once (`refreshed`).
    QByteArray bearerFor(const HttpRequest& request, bool refreshOnExpiry, bool& refreshed);
    // After an expired token: a fresh one, or CloudSignInRequired.
    void renewExpired();
    // The body of a successful answer to `request` within `maxBytes`; empty otherwise.
    QByteArray fetchWithin(HttpRequest request, qint64 maxBytes);
    const CloudItem* folderFor(const CloudItem* target) const;
    void checkName(const QString& name) const;
    CloudItem placed(CloudItem item, const CloudItem* folder);
    // What a round of requests side by side met, for settleRound().
    struct RoundFailures {
        HttpResponse refusal;  // the first answer that is no passing failure
        HttpResponse passing;  // the last passing failure
        HttpResponse expired;
        QString cutOff;
        bool progressed = false;  // some request of the round was taken
        // Notes a request that did not succeed.
        void note(const HttpResponse& response, const QString& failure, bool retryable);
    };
    // After a round: raises a refusal, renews an expired token (once for each stretch of
    // progress), and waits before the failed requests go again, within the retry policy.
    void settleRound(const RoundFailures& round, const QByteArray& bearer, bool& refreshed,
                     int& retries, qint64& waited);

    CloudConfig config_;
    HttpTransport transport_;
    CloudTokens tokens_;
    std::vector<CloudItem> items_;
    UrlOpener opener_;
    LoopbackRedirectListener* listener_ = nullptr;
    bool authorizing_ = false;
    QString state_;
    QString codeVerifier_;
};
