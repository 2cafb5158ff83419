/*
 * Talks to Google Drive v3 for CloudClient: it builds the requests for the token test, the
 * listing, folder creation, uploads, downloads and deletion, and turns Drive's JSON file records
 * into CloudItems through itemFromJson. fetchTree first asks for the real id of the root, then
 * pages through every file not in the trash, keeping each with its first parent. Only after the
 * whole listing are shortcuts swapped for their targets, so a target listed on a later page is
 * still found; the items are then grouped by folder for assembleTree. Uploads go as one multipart
 * request or as a resumable session measured in kChunkUnit, and deletion moves items to the trash.
 */
#include "platform/cloud/GoogleDriveClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "platform/cloud/CloudError.h"

namespace {

const QString kFolderType = QStringLiteral("application/vnd.google-apps.folder");
const QString kShortcutType = QStringLiteral("application/vnd.google-apps.shortcut");
// Every Drive-native type starts with this prefix; documentKind strips it to find the kind.
const QString kNativePrefix = QStringLiteral("application/vnd.google-apps.");
// The fields asked for whenever a single file record is wanted; itemFromJson reads these.
const QString kItemFields = QStringLiteral("id,name,mimeType,size,createdTime,modifiedTime");
// The listing also needs each file's parents to rebuild the tree and shortcutDetails to find a
// shortcut's target.
const QString kListedFields = kItemFields + QStringLiteral(",parents,shortcutDetails");
// Resumable upload parts are measured in this unit, 262144 bytes.
constexpr qint64 kChunkUnit = 256 * 1024;

// The kind of a document that lives only at Google ("Google Docs"); empty for a file with
// content of its own.
QString documentKind(const QString& mimeType) {
    // For example, image/png and the folder type yield an empty kind, while
    // application/vnd.google-apps.spreadsheet yields Google Sheets.
    if (!mimeType.startsWith(kNativePrefix) || mimeType == kFolderType) return {};
    static const struct {
        const char* type;
        const char* kind;
    } kinds[] = {{"document", "Google Docs"},     {"spreadsheet", "Google Sheets"},
                 {"presentation", "Google Slides"}, {"drawing", "Google Drawings"},
                 {"form", "Google Forms"},          {"site", "Google Sites"},
                 {"jam", "Google Jamboard"},        {"map", "Google My Maps"}};
    // The part after the prefix, such as spreadsheet, is looked up in the table.
    const QString type = mimeType.mid(kNativePrefix.size());
    for (const auto& entry : kinds) {
        if (type == QLatin1StringView(entry.type)) return QString::fromLatin1(entry.kind);
    }
    // An unlisted native type still gets a non-empty kind: application/vnd.google-apps.foo becomes
    // Google foo.
    return QStringLiteral("Google ") + type;
}

// Drive returns only the fields named here, so each request states what its reader will use.
QUrlQuery fieldsQuery(const QString& fields) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("fields"), fields);
    return query;
}

// The offset after the last byte a "Range: bytes=0-N" answer confirms.
qint64 resumeOffset(const HttpResponse& response) {
    const QByteArray range = response.header("Range");
    const qsizetype dash = range.lastIndexOf('-');
    // A missing or different Range header yields 0, meaning no byte was confirmed.
    if (!range.startsWith("bytes=0-") || dash < 0) return 0;
    bool ok = false;
    const qint64 last = range.mid(dash + 1).toLongLong(&ok);
    // Range bytes=0-524287 gives 524288; a tail that is not a number gives -1, which differs from
    // both a fresh start and any real offset.
    return ok ? last + 1 : -1;
}

}  // namespace

GoogleDriveClient::GoogleDriveClient(CloudConfig config, QObject* parent)
    : CloudClient(std::move(config), parent) {}

// With offline access Google issues a refresh token, and prompt=consent shows the consent screen
// every time, so a refresh token comes back even for a user who approved before.
void GoogleDriveClient::addAuthorizationParameters(QUrlQuery& query) const {
    query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
}

HttpRequest GoogleDriveClient::tokenTestRequest() const {
    HttpRequest request;
    // A small authenticated call: asking /about for only the user fields shows whether the token
    // works.
    request.url = apiUrl("/about", fieldsQuery(QStringLiteral("user")));
    return request;
}

// Drive accepts the alias root where a folder id is expected; fetchTree still asks for the real
// id, because listed parents name that, not the alias.
QString GoogleDriveClient::rootFolderId() const { return QStringLiteral("root"); }

QUrl GoogleDriveClient::contentAddress(const QString& id) const {
    // alt=media asks for the file's bytes instead of its metadata record.
    return apiUrl("/files/" + pathSegment(id), QUrlQuery(QStringLiteral("alt=media")));
}

CloudItem GoogleDriveClient::itemFromJson(const QJsonObject& json) const {
    CloudItem item;
    item.id = json.value(u"id").toString();
    item.fileName = json.value(u"name").toString();
    const QString mimeType = json.value(u"mimeType").toString();
    item.itemType = mimeType == kFolderType ? CloudItemType::Folder : CloudItemType::File;
    item.documentKind = documentKind(mimeType);
    // A record without size, such as a folder's, converts from the empty string to 0.
    item.size = json.value(u"size").toString().toLongLong();  // a decimal string
    item.creationDate = parseDate(json.value(u"createdTime").toString());
    item.modifiedDate = parseDate(json.value(u"modifiedTime").toString());
    // Only files with content of their own get a preview link; a native document has no bytes at
    // alt=media, and a folder has none at all.
    if (!item.isFolder() && !item.isDocument()) item.previewLink = contentAddress(item.id);
    return item;
}

std::optional<CloudItem> GoogleDriveClient::shortcutTo(const QJsonObject& shortcut,
                                                      const QHash<QString, Listed>& listed,
                                                      QHash<QString, std::optional<CloudItem>>& fetched) {
    const QString targetId = shortcut.value(u"shortcutDetails").toObject().value(u"targetId").toString();
    // A shortcut record without a target id is dropped.
    if (targetId.isEmpty()) return std::nullopt;
    CloudItem target;
    const auto known = listed.constFind(targetId);
    // The listed record is used only when it is a real item; a shortcut pointing at another
    // shortcut falls through, and its target is asked for by id.
    if (known != listed.constEnd() && known->shortcut.isEmpty()) {
        target = known->item;
    } else if (const auto asked = fetched.constFind(targetId); asked != fetched.constEnd()) {
        // A target already found missing stays missing without another request.
        if (!*asked) return std::nullopt;
        target = **asked;
    } else {
        // Not among the user's files (shared with the user only as the shortcut); asked once
        // however many shortcuts point to it.
        HttpRequest request;
        request.url = apiUrl("/files/" + pathSegment(targetId), fieldsQuery(kItemFields));
        const HttpResponse response = execute(request);
        if (response.status == 404) {  // the target is gone or not shared
            // The miss is cached too, so further shortcuts to the same target cost no request.
            fetched.insert(targetId, std::nullopt);
            return std::nullopt;
        }
        // Any other failure is handed to fail; only 404 quietly drops the shortcut.
        if (!response.isSuccess()) fail(response);
        target = itemFromJson(jsonObject(response));
        fetched.insert(targetId, target);
    }
    // The copy keeps the target's type, size, dates and preview link but takes the shortcut's own
    // id and name, so it appears in the shortcut's folder; targetId records where the content
    // really is.
    CloudItem item = target;
    item.id = shortcut.value(u"id").toString();
    item.fileName = shortcut.value(u"name").toString();
    item.targetId = target.id;
    return item;
}

std::vector<CloudItem> GoogleDriveClient::fetchTree() {
    HttpRequest rootRequest;
    // The real id behind the root alias, which listed parents use; the tree is assembled from it.
    rootRequest.url = apiUrl("/files/root", fieldsQuery(QStringLiteral("id")));
    const QString rootId = callJson(rootRequest).value(u"id").toString();
    if (rootId.isEmpty())
        throw CloudError(QStringLiteral("Google Drive did not name the drive's root folder."));

    // One listing of all the user's files; the tree is rebuilt from their parents.
    QHash<QString, Listed> listed;
    QStringList order;
    // The guard from newListing is told about each page through pageDone below.
    ListingGuard guard = newListing();
    QString pageToken;
    for (;;) {
        QUrlQuery query = fieldsQuery(QStringLiteral("nextPageToken,files(") + kListedFields + u')');
        // Trashed files are left out, and spaces=drive keeps the listing to the user's drive.
        query.addQueryItem(QStringLiteral("q"), QStringLiteral("trashed = false"));
        query.addQueryItem(QStringLiteral("spaces"), QStringLiteral("drive"));
        query.addQueryItem(QStringLiteral("pageSize"), QString::number(config().pageSize));
        if (!pageToken.isEmpty()) query.addQueryItem(QStringLiteral("pageToken"), pageToken);
        HttpRequest request;
        request.url = apiUrl("/files", query);
        const QJsonObject page = callJson(request);
        qsizetype added = 0;
        for (const QJsonValue value : page.value(u"files").toArray()) {
            const QJsonObject file = value.toObject();
            const QString id = file.value(u"id").toString();
            const QJsonArray parents = file.value(u"parents").toArray();
            // Records without an id, already seen on an earlier page, or without a parent are
            // skipped; a duplicate keeps its first record and position.
            if (id.isEmpty() || listed.contains(id) || parents.isEmpty()) continue;
            Listed entry;
            entry.parentId = parents.first().toString();  // an item lives in one folder
            // Shortcuts are kept raw until the listing is complete, since their target may arrive
            // on a later page.
            if (file.value(u"mimeType").toString() == kShortcutType)
                entry.shortcut = file;
            else
                entry.item = itemFromJson(file);
            listed.insert(id, std::move(entry));
            order.append(id);
            ++added;
        }
        // The running total of distinct files is reported after each page.
        countListed(listed.size());
        pageToken = page.value(u"nextPageToken").toString();
        // added counts only new entries, so a page of duplicates reports 0.
        guard.pageDone(added, pageToken);
        if (pageToken.isEmpty()) break;
    }

    ItemsByFolder byFolder;
    QHash<QString, std::optional<CloudItem>> fetched;  // shortcut targets asked for by id
    // Walking order rather than the hash keeps the service's listing order within each folder.
    for (const QString& id : std::as_const(order)) {
        const Listed& entry = listed[id];
        std::optional<CloudItem> item =
            entry.shortcut.isEmpty() ? entry.item : shortcutTo(entry.shortcut, listed, fetched);
        // A shortcut whose target is gone leaves no item.
        if (item) byFolder[entry.parentId].push_back(std::move(*item));
    }
    // above starts empty for the call at the root.
    QStringList above;
    return assembleTree(byFolder, rootId, nullptr, above);
}

QJsonObject GoogleDriveClient::newFileMetadata(const CloudItem* folder, const QString& name) const {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("parents"), QJsonArray{idOrRoot(folder)}}};
}

CloudItem GoogleDriveClient::createFolderIn(const CloudItem* folder, const QString& name) {
    QJsonObject metadata = newFileMetadata(folder, name);
    // The folder type is what makes Drive create a folder rather than an empty file.
    metadata.insert(QStringLiteral("mimeType"), kFolderType);
    return itemFromJson(
        callJson(jsonRequest("POST", apiUrl("/files", fieldsQuery(kItemFields)), metadata)));
}

CloudItem GoogleDriveClient::uploadWhole(const CloudItem* folder, const QString& name,
                                         const QByteArray& content, UploadProgress& progress) {
    QUrlQuery query = fieldsQuery(kItemFields);
    // multipart sends metadata and bytes in one request as two parts of a multipart/related body,
    // JSON first, then the content.
    query.addQueryItem(QStringLiteral("uploadType"), QStringLiteral("multipart"));
    HttpRequest request;
    request.method = "POST";
    request.url = contentUrl("/files", query);
    setMultipartBody(request, "related",
                     {{"Content-Type: application/json; charset=UTF-8",
                       QJsonDocument(newFileMetadata(folder, name)).toJson(QJsonDocument::Compact)},
                      {"Content-Type: application/octet-stream", content}});
    // Progress for this single request spans from 0 to the content's size.
    return itemFromJson(callJson(request, progress.part(0, content.size())));
}

CloudItem GoogleDriveClient::uploadInParts(const CloudItem* folder, const QString& name,
                                           QFile& file, UploadProgress& progress) {
    QUrlQuery query = fieldsQuery(kItemFields);
    query.addQueryItem(QStringLiteral("uploadType"), QStringLiteral("resumable"));
    // The first request carries only metadata and announces the type and total length of the
    // content to come.
    HttpRequest start =
        jsonRequest("POST", contentUrl("/files", query), newFileMetadata(folder, name));
    start.headers.append(HttpHeader("X-Upload-Content-Type", "application/octet-stream"));
    start.headers.append(HttpHeader("X-Upload-Content-Length", QByteArray::number(file.size())));
    // The session address arrives in Location; it must be valid and on the configured content host
    // before any file bytes go to it.
    const QUrl session = QUrl::fromEncoded(call(start).header("Location"), QUrl::StrictMode);
    if (!session.isValid() || !sameOrigin(session, config().contentUrl))
        throw CloudError(QStringLiteral("Google Drive did not open a usable upload session."));

    RangedUpload upload;
    upload.request.method = "PUT";
    upload.request.url = session;
    upload.request.followRedirects = false;  // 308 here means "send the next part"
    upload.request.headers = {{"Content-Type", "application/octet-stream"}};
    upload.unit = kChunkUnit;
    // Drive answers each incomplete part with 308 and a Range header, which resumeOffset turns
    // into the next offset.
    upload.incompleteStatus = 308;
    upload.resumeAt = resumeOffset;
    // The status query: an empty PUT that names only the total.
    upload.askStanding = [&] {
        // A copy, so the Content-Range added here stays out of upload.request; upload and file are
        // captured by reference and outlive sendInRanges.
        HttpRequest status = upload.request;
        status.headers.append({"Content-Range", "bytes */" + QByteArray::number(file.size())});
        return execute(status);
    };
    // The final answer carries the new file's record in kItemFields.
    return itemFromJson(jsonObject(sendInRanges(upload, file, progress)));
}

HttpRequest GoogleDriveClient::downloadRequest(const CloudItem& item) const {
    HttpRequest request;
    request.url = contentAddress(item.contentId());
    return request;
}

void GoogleDriveClient::deleteAtService(const CloudItem& item) {
    // Into the trash, as the other services do, not gone for good.
    call(jsonRequest("PATCH", apiUrl("/files/" + pathSegment(item.id)),
                     {{QStringLiteral("trashed"), true}}));
}

bool GoogleDriveClient::isRetryable(const HttpResponse& response) const {
    // Whatever the base class retries stays retried; Drive adds 403 answers that are rate limits.
    if (CloudClient::isRetryable(response)) return true;
    if (response.status != 403) return false;
    // The reasons sit in error.errors[].reason of the JSON body; an unreadable body gives an empty
    // array and so no retry.
    const QJsonArray errors = QJsonDocument::fromJson(response.body)
                                  .object()
                                  .value(u"error")
                                  .toObject()
                                  .value(u"errors")
                                  .toArray();
    for (const QJsonValue error : errors) {
        const QString reason = error.toObject().value(u"reason").toString();
        // Any other 403 reason is final.
        if (reason == u"rateLimitExceeded" || reason == u"userRateLimitExceeded") return true;
    }
    return false;
}
