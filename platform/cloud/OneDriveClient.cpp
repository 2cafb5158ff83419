/*
 * Maps the generic cloud-client operations onto Microsoft Graph requests for the signed-in user's
 * drive. Items are addressed by id, or by a folder's id plus a name when they are being created.
 * The whole tree is rebuilt from one paged delta listing. Creation and uploads use the "fail"
 * conflict behaviour, so an existing name is never replaced, and large files go through an upload
 * session whose address is sent without the token.
 */
#include "platform/cloud/OneDriveClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "platform/cloud/CloudError.h"

namespace {

const QString kSelect =
    QStringLiteral("id,name,size,createdDateTime,lastModifiedDateTime,folder,file");
const QString kConflict = QStringLiteral("@microsoft.graph.conflictBehavior");
// The conflict behaviour is always "fail": creating a name that already exists fails rather than
// replacing it.
const QString kNeverReplace = QStringLiteral("fail");
// The unit of upload parts for the ranged upload, 327,680 bytes.
constexpr qint64 kChunkUnit = 320 * 1024;

// The start of the first range an upload session still expects ("26-" or "26-99").
qint64 nextExpected(const HttpResponse& response) {
    const QJsonArray ranges =
        QJsonDocument::fromJson(response.body).object().value(u"nextExpectedRanges").toArray();
    bool ok = false;
    // For "26-99" the first section is "26"; a start that does not parse as a number gives -1.
    const qint64 start = ranges.first().toString().section(u'-', 0, 0).toLongLong(&ok);
    return ok ? start : -1;
}

}  // namespace

OneDriveClient::OneDriveClient(CloudConfig config, QObject* parent)
    : CloudClient(std::move(config), parent) {}

void OneDriveClient::addAuthorizationParameters(QUrlQuery& query) const {
    // Asks for the authorization code in the redirect's query, which is the form
    // LoopbackRedirectListener hands to its handler.
    query.addQueryItem(QStringLiteral("response_mode"), QStringLiteral("query"));
}

HttpRequest OneDriveClient::tokenTestRequest() const {
    HttpRequest request;
    // Selecting only the id keeps this check's answer small.
    request.url = apiUrl("/me/drive", QUrlQuery(QStringLiteral("$select=id")));
    return request;
}

QString OneDriveClient::rootFolderId() const { return QStringLiteral("root"); }

QByteArray OneDriveClient::itemPath(const QString& id) const {
    return "/me/drive/items/" + pathSegment(id);
}

QByteArray OneDriveClient::newChildPath(const CloudItem* folder, const QString& name) const {
    // Builds a path by name under the folder, "/me/drive/items/<folder>:/<name>:", so children
    // such as "/content" can be appended after the final colon.
    return itemPath(idOrRoot(folder)) + ":/" + pathSegment(name) + ':';
}

CloudItem OneDriveClient::itemFromJson(const QJsonObject& json) const {
    CloudItem item;
    item.id = json.value(u"id").toString();
    item.fileName = json.value(u"name").toString();
    // The type comes from whether the folder facet is present, not from the file facet.
    item.itemType = json.contains(u"folder") ? CloudItemType::Folder : CloudItemType::File;
    item.size = json.value(u"size").toInteger();
    item.creationDate = parseDate(json.value(u"createdDateTime").toString());
    item.modifiedDate = parseDate(json.value(u"lastModifiedDateTime").toString());
    // Only files get a preview link, pointing at their content.
    if (!item.isFolder()) item.previewLink = apiUrl(itemPath(item.id) + "/content");
    return item;
}

std::vector<CloudItem> OneDriveClient::fetchTree() {
    // The drive's delta listing from its root names every item once or more (the last time
    // counts) with its folder; the tree is rebuilt from those.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("$select"),
                       kSelect + QStringLiteral(",parentReference,root,deleted"));
    query.addQueryItem(QStringLiteral("$top"), QString::number(config().pageSize));
    HttpRequest request;
    request.url = apiUrl("/me/drive/root/delta", query);
    struct Listed {
        CloudItem item;
        QString parentId;
    };
    QHash<QString, Listed> listed;
    QStringList order;
    QString rootId;
    ListingGuard guard = newListing();
    for (;;) {
        const QJsonObject page = callJson(request);
        qsizetype added = 0;
        for (const QJsonValue value : page.value(u"value").toArray()) {
            const QJsonObject entry = value.toObject();
            const QString id = entry.value(u"id").toString();
            if (id.isEmpty()) continue;
            // The root entry only gives the root's id and is not itself placed in the tree.
            if (entry.contains(u"root")) {
                rootId = id;
            } else if (entry.contains(u"deleted")) {
                // A deletion removes an item listed earlier. Its id stays in `order`, but the
                // lookup below skips it.
                listed.remove(id);
            } else {
                const QString parentId =
                    entry.value(u"parentReference").toObject().value(u"id").toString();
                // Only an id's first appearance counts as new for the guard and fixes its place in
                // the order; later appearances replace its data and parent.
                if (!listed.contains(id)) {
                    order.append(id);
                    ++added;
                }
                listed.insert(id, {itemFromJson(entry), parentId});
            }
        }
        countListed(listed.size());
        const QString next = page.value(u"@odata.nextLink").toString();
        guard.pageDone(added, next);
        if (next.isEmpty()) break;
        // The next page must be at the API's own origin, since the request carries the access
        // token by default; an unparsable link fails that check as well.
        request.url = QUrl(next, QUrl::StrictMode);
        if (!sameOrigin(request.url, config().apiUrl))
            throw CloudError(QStringLiteral("OneDrive sent a listing page from an unknown place."));
    }
    if (rootId.isEmpty())
        throw CloudError(QStringLiteral("OneDrive did not name the drive's root folder."));

    ItemsByFolder byFolder;
    // Items are grouped by parent in the order they were first listed, and assembleTree then
    // builds the tree downward from the root's id.
    for (const QString& id : std::as_const(order)) {
        const auto entry = listed.constFind(id);
        if (entry != listed.constEnd()) byFolder[entry->parentId].push_back(entry->item);
    }
    QStringList above;
    return assembleTree(byFolder, rootId, nullptr, above);
}

CloudItem OneDriveClient::createFolderIn(const CloudItem* folder, const QString& name) {
    const QByteArray path = itemPath(idOrRoot(folder)) + "/children";
    // The empty folder facet makes the new child a folder, and a name already in use fails the
    // call.
    return itemFromJson(callJson(jsonRequest("POST", apiUrl(path),
                                             {{QStringLiteral("name"), name},
                                              {QStringLiteral("folder"), QJsonObject()},
                                              {kConflict, kNeverReplace}})));
}

CloudItem OneDriveClient::uploadWhole(const CloudItem* folder, const QString& name,
                                      const QByteArray& content, UploadProgress& progress) {
    QUrlQuery query;
    query.addQueryItem(kConflict, kNeverReplace);
    HttpRequest request;
    request.method = "PUT";
    // A single PUT of the whole content by path, with the conflict behaviour given in the query.
    request.url = apiUrl(newChildPath(folder, name) + "/content", query);
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.body = content;
    return itemFromJson(callJson(request, progress.part(0, content.size())));
}

CloudItem OneDriveClient::uploadInParts(const CloudItem* folder, const QString& name, QFile& file,
                                        UploadProgress& progress) {
    const QJsonObject session =
        callJson(jsonRequest("POST", apiUrl(newChildPath(folder, name) + "/createUploadSession"),
                             {{QStringLiteral("item"), QJsonObject{{kConflict, kNeverReplace}}}}));
    const QUrl uploadUrl(session.value(u"uploadUrl").toString(), QUrl::StrictMode);
    // An upload address is refused when it is invalid, has no host, or drops to a scheme other
    // than https while the API uses https.
    const bool downgrade = config().apiUrl.scheme() == u"https" && uploadUrl.scheme() != u"https";
    if (!uploadUrl.isValid() || uploadUrl.host().isEmpty() || downgrade)
        throw CloudError(QStringLiteral("OneDrive did not open a usable upload session."));

    // The session address carries its own authorisation; the token must not go with it.
    RangedUpload upload;
    upload.request.method = "PUT";
    upload.request.url = uploadUrl;
    upload.request.authorized = false;
    upload.request.headers = {{"Content-Type", "application/octet-stream"}};
    upload.unit = kChunkUnit;
    // Parts answered with 202 leave the upload open, and nextExpected reads where the next part
    // must start.
    upload.incompleteStatus = 202;
    upload.resumeAt = nextExpected;
    // The session's status names the ranges it still expects, as an open part's answer does.
    upload.askStanding = [&] {
        HttpRequest status;
        status.url = uploadUrl;
        status.authorized = false;
        HttpResponse response = execute(status);
        // A status query answers 200, which is mapped to the open-part status so that sendInRanges
        // reads it like a part's answer.
        if (response.status == 200) response.status = upload.incompleteStatus;
        return response;
    };
    // The last part's answer carries the created item.
    return itemFromJson(jsonObject(sendInRanges(upload, file, progress)));
}

HttpRequest OneDriveClient::downloadRequest(const CloudItem& item) const {
    HttpRequest request;
    request.url = apiUrl(itemPath(item.id) + "/content");
    return request;
}

void OneDriveClient::deleteAtService(const CloudItem& item) {
    HttpRequest request;
    request.method = "DELETE";
    request.url = apiUrl(itemPath(item.id));
    call(request);
}
