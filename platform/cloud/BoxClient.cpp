#include "platform/cloud/BoxClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "platform/cloud/CloudError.h"

namespace {

const QString kFields = QStringLiteral("id,type,name,size,created_at,modified_at");

CloudItem itemFromJson(const QJsonObject& json) {
    CloudItem item;
    item.id = json.value(u"id").toString();
    item.fileName = json.value(u"name").toString();
    item.itemType =
        json.value(u"type").toString() == u"folder" ? CloudItemType::Folder : CloudItemType::File;
    item.size = json.value(u"size").toInteger();
    item.creationDate = QDateTime::fromString(json.value(u"created_at").toString(), Qt::ISODate);
    item.modifiedDate = QDateTime::fromString(json.value(u"modified_at").toString(), Qt::ISODate);
    return item;
}

}  // namespace

BoxClient::BoxClient(CloudConfig config, QObject* parent)
    : CloudClient(std::move(config), parent) {}

HttpRequest BoxClient::tokenTestRequest() const {
    HttpRequest request;
    request.url = apiUrl("/users/me", QUrlQuery(QStringLiteral("fields=id")));
    return request;
}

QString BoxClient::rootFolderId() const { return QStringLiteral("0"); }

QByteArray BoxClient::itemPath(const CloudItem& item) const {
    return (item.isFolder() ? "/folders/" : "/files/") + pathSegment(item.id);
}

std::vector<CloudItem> BoxClient::fetchTree() {
    // Box lists one folder per request; the folders go side by side, each page as it comes.
    struct Folder {
        int depth = 0;
        ListingGuard guard;
    };
    QHash<QString, Folder> folders;
    ItemsByFolder byFolder;
    QSet<QString> listed;  // "type id" of every item listed
    std::deque<HttpRequest> due;
    const auto pageOf = [&](const QString& folderId, const QString& marker) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("fields"), kFields);
        query.addQueryItem(QStringLiteral("limit"), QString::number(config().pageSize));
        query.addQueryItem(QStringLiteral("usemarker"), QStringLiteral("true"));
        if (!marker.isEmpty()) query.addQueryItem(QStringLiteral("marker"), marker);
        HttpRequest request;
        request.url = apiUrl("/folders/" + pathSegment(folderId) + "/items", query);
        return request;
    };
    const auto addFolder = [&](const QString& folderId, int depth) {
        checkDepth(depth);
        folders.insert(folderId, {depth, newListing()});
        due.push_back(pageOf(folderId, {}));
    };
    addFolder(rootFolderId(), 0);
    executeSideBySide(due, [&](const HttpRequest& request, const HttpResponse& response) {
        // The folder's id is the path segment before "/items".
        const QList<QByteArray> segments = request.url.path(QUrl::FullyEncoded).toLatin1().split('/');
        const QString folderId =
            QString::fromUtf8(QByteArray::fromPercentEncoding(segments.at(segments.size() - 2)));
        // Copied: folders found on this page are added to the table.
        const int depth = folders.find(folderId)->depth;
        const QJsonObject page = jsonObject(response);
        qsizetype added = 0;
        std::vector<CloudItem> children;
        for (const QJsonValue entry : page.value(u"entries").toArray()) {
            const QString type = entry.toObject().value(u"type").toString();
            if (type != u"file" && type != u"folder") continue;  // web links have no content
            CloudItem item = itemFromJson(entry.toObject());
            if (item.id.isEmpty() || listed.contains(type + u' ' + item.id)) continue;
            listed.insert(type + u' ' + item.id);
            ++added;
            if (item.isFolder()) addFolder(item.id, depth + 1);
            children.push_back(std::move(item));
        }
        countListed(listed.size());
        for (CloudItem& child : children) byFolder[folderId].push_back(std::move(child));
        const QString marker = page.value(u"next_marker").toString();
        folders.find(folderId)->guard.pageDone(added, marker);
        if (!marker.isEmpty()) due.push_back(pageOf(folderId, marker));
    });
    QStringList above;
    return assembleTree(byFolder, rootFolderId(), nullptr, above);
}

CloudItem BoxClient::createFolderIn(const CloudItem* folder, const QString& name) {
    const QJsonObject parent{{QStringLiteral("id"), idOrRoot(folder)}};
    return itemFromJson(callJson(
        jsonRequest("POST", apiUrl("/folders"),
                    {{QStringLiteral("name"), name}, {QStringLiteral("parent"), parent}})));
}

CloudItem BoxClient::firstEntry(const QJsonObject& answer) const {
    const QJsonArray entries = answer.value(u"entries").toArray();
    if (entries.isEmpty() || !entries.first().isObject())
        throw CloudError(QStringLiteral("Box did not describe the uploaded file."));
    return itemFromJson(entries.first().toObject());
}

HttpRequest BoxClient::downloadRequest(const CloudItem& item) const {
    HttpRequest request;
    request.url = apiUrl("/files/" + pathSegment(item.id) + "/content");
    return request;
}

void BoxClient::deleteAtService(const CloudItem& item) {
    HttpRequest request;
    request.method = "DELETE";
    request.url =
        apiUrl(itemPath(item),
               item.isFolder() ? QUrlQuery(QStringLiteral("recursive=true")) : QUrlQuery());
    call(request);
}

void BoxClient::loadFileInfo(CloudItem& item) {
    HttpRequest request;
    request.url = apiUrl(itemPath(item), QUrlQuery(QStringLiteral("fields=") + kFields +
                                                   QStringLiteral(",shared_link")));
    const QJsonObject answer = callJson(request);
    const CloudItem fresh = itemFromJson(answer);
    item.fileName = fresh.fileName;
    item.size = fresh.size;
    item.creationDate = fresh.creationDate;
    item.modifiedDate = fresh.modifiedDate;
    const QString sharedLink =
        answer.value(u"shared_link").toObject().value(u"download_url").toString();
    item.previewLink = sharedLink.isEmpty() ? QUrl() : QUrl(sharedLink);
    if (CloudItem* listed = findCloudItem(mutableItems(), item.id)) {
        std::vector<CloudItem> children = std::move(listed->children);
        *listed = item;
        listed->children = std::move(children);
    }
}

QUrl BoxClient::getShare(const CloudItem& item) const {
    if (item.previewLink.isValid()) return item.previewLink;
    return apiUrl("/files/" + pathSegment(item.id) + "/content");
}

QUrl BoxClient::previewLink(const CloudItem& item) { return getShare(item); }

QString BoxClient::serviceMessage(const HttpResponse& response) const {
    const QString message =
        QJsonDocument::fromJson(response.body).object().value(u"message").toString();
    return message.isEmpty() ? genericMessage(response) : message;
}
