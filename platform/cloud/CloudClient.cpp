#include "platform/cloud/CloudClient.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

#include "platform/cloud/CloudError.h"
#include "platform/cloud/OAuthTools.h"

namespace {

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

CloudClient::CloudClient(CloudConfig config, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      transport_(config_.userAgent,
                 {config_.transferTimeoutMs, config_.requestDeadlineMs,
                  config_.transferFloorBytesPerSecond, config_.transferWindowMs},
                 cloudServiceName(config_.service)) {}

CloudClient::~CloudClient() = default;

QString CloudClient::serviceName() const { return cloudServiceName(config_.service); }

bool CloudClient::hasAppKey() const { return !config_.appKey.isEmpty(); }

void CloudClient::setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

void CloudClient::requireAppKey() const {
    if (!hasAppKey())
        throw CloudError(QStringLiteral("No application key is set up for %1.").arg(serviceName()));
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
    // A service may answer with an item it already had: listed once only.
    removeCloudItem(items_, item.id);
    insertCloudItem(items_, item.parentId, item);
    return item;
}

CloudItem CloudClient::createFolder(const CloudItem* parent, const QString& name) {
    requireAppKey();
    checkName(name);
    const CloudItem* folder = folderFor(parent);
    CloudItem item = createFolderIn(folder, name);
    item.itemType = CloudItemType::Folder;
    return placed(std::move(item), folder);
}

void CloudClient::deleteItem(const CloudItem& item) {
    requireAppKey();
    const QString id = item.id;
    deleteAtService(item);
    removeCloudItem(items_, id);
}

