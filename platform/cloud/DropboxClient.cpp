#include "platform/cloud/DropboxClient.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include "platform/cloud/CloudError.h"

namespace {

// A listed entry with the lower-case path its children name as their parent.
struct Entry {
    CloudItem item;
    QString lowerPath;
};
using EntriesByParent = QHash<QString, QList<Entry>>;

QString parentOf(const QString& lowerPath) {
    return lowerPath.left(std::max<qsizetype>(0, lowerPath.lastIndexOf(u'/')));
}

CloudItem itemFromJson(const QJsonObject& json, CloudItemType type) {
    CloudItem item;
    item.itemType = type;
    item.id = json.value(u"id").toString();
    item.fileName = json.value(u"name").toString();
    item.path = json.value(u"path_display").toString();
    item.size = json.value(u"size").toInteger();
    item.modifiedDate =
        QDateTime::fromString(json.value(u"server_modified").toString(), Qt::ISODate);
    return item;
}

// Pieces of a concurrent upload session, all but the last, are multiples of this.
constexpr qint64 kPieceUnit = 4 * 1024 * 1024;

// The item's address for requests: its id, which survives renames.
QString addressOf(const CloudItem& item) { return item.id.isEmpty() ? item.path : item.id; }

}  // namespace

DropboxClient::DropboxClient(CloudConfig config, QObject* parent)
    : CloudClient(std::move(config), parent) {}

QByteArray DropboxClient::headerJson(const QJsonObject& argument) {
    const QString json = QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact));
    QByteArray ascii;
    for (const QChar c : json) {
        if (c.unicode() < 0x7f)
            ascii += char(c.unicode());
        else
            ascii += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    return ascii;
}

void DropboxClient::addAuthorizationParameters(QUrlQuery& query) const {
    query.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
}

HttpRequest DropboxClient::tokenTestRequest() const {
    HttpRequest request;
    request.method = "POST";
    request.url = apiUrl("/users/get_current_account");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = "null";
    return request;
}

std::vector<CloudItem> DropboxClient::fetchTree() {
    EntriesByParent byParent;
    QSet<QString> listed;  // lower-case paths
    ListingGuard guard = newListing();
    HttpRequest request = jsonRequest("POST", apiUrl("/files/list_folder"),
                                      {{QStringLiteral("path"), QString()},
                                       {QStringLiteral("recursive"), true},
                                       {QStringLiteral("limit"), config().pageSize}});
    for (;;) {
        const QJsonObject page = callJson(request);
        qsizetype added = 0;
        for (const QJsonValue value : page.value(u"entries").toArray()) {
            const QJsonObject entry = value.toObject();
            const QString tag = entry.value(u".tag").toString();
            const QString lowerPath = entry.value(u"path_lower").toString();
            if ((tag != u"file" && tag != u"folder") || !lowerPath.startsWith(u'/') ||
                listed.contains(lowerPath))
                continue;
            listed.insert(lowerPath);
            ++added;
            const auto type = tag == u"folder" ? CloudItemType::Folder : CloudItemType::File;
            byParent[parentOf(lowerPath)].append({itemFromJson(entry, type), lowerPath});
        }
        countListed(listed.size());
        const bool more = page.value(u"has_more").toBool();
        const QString cursor = page.value(u"cursor").toString();
        // A page that says more follows names where it goes on.
        if (more && cursor.isEmpty())
            throw CloudError(QStringLiteral("Dropbox sent a listing page without its cursor."));
        guard.pageDone(added, more ? cursor : QString());
        if (!more) break;
        request = jsonRequest("POST", apiUrl("/files/list_folder/continue"),
                              {{QStringLiteral("cursor"), cursor}});
    }

    // Entries arrive in any order; the tree is put together once all are in.
    std::function<std::vector<CloudItem>(const QString&, const QString&, int)> assemble =
        [&](const QString& lowerPath, const QString& parentId, int depth) {
            checkDepth(depth);
            std::vector<CloudItem> items;
            for (Entry& entry : byParent.take(lowerPath)) {
                entry.item.parentId = parentId;
                if (entry.item.isFolder())
                    entry.item.children = assemble(entry.lowerPath, entry.item.id, depth + 1);
                items.push_back(std::move(entry.item));
            }
            return items;
        };
    return assemble(QString(), QString(), 0);
}

CloudItem DropboxClient::createFolderIn(const CloudItem* folder, const QString& name) {
    const QJsonObject answer =
        callJson(jsonRequest("POST", apiUrl("/files/create_folder_v2"),
                             {{QStringLiteral("path"), childPath(folder, name)},
                              {QStringLiteral("autorename"), false}}));
    return itemFromJson(answer.value(u"metadata").toObject(), CloudItemType::Folder);
}

HttpRequest DropboxClient::contentRequest(const QByteArray& path, const QJsonObject& argument,
                                          const QByteArray& body) const {
    HttpRequest request;
    request.method = "POST";
    request.url = contentUrl(path);
    request.headers = {{"Dropbox-API-Arg", headerJson(argument)},
                       {"Content-Type", "application/octet-stream"}};
    request.body = body;
    return request;
}

QJsonObject DropboxClient::commitInfo(const CloudItem* folder, const QString& name) const {
    // "add" without renaming: an existing file of that name is never replaced; strict, so
    // that one with the same content is refused too instead of passed off as the upload.
    return {{QStringLiteral("path"), childPath(folder, name)},
            {QStringLiteral("mode"), QStringLiteral("add")},
            {QStringLiteral("autorename"), false},
            {QStringLiteral("strict_conflict"), true},
            {QStringLiteral("mute"), false}};
}

CloudItem DropboxClient::uploadWhole(const CloudItem* folder, const QString& name,
                                     const QByteArray& content, UploadProgress& progress) {
    const QJsonObject answer =
        callJson(contentRequest("/files/upload", commitInfo(folder, name), content),
                 progress.part(0, content.size()));
    return itemFromJson(answer, CloudItemType::File);
}

CloudItem DropboxClient::uploadInParts(const CloudItem* folder, const QString& name, QFile& file,
                                       UploadProgress& progress) {
    // A concurrent session: its pieces go side by side, each at its offset, so that no piece
    // waits for the answer to the one before.
    const qint64 total = file.size();
    const qint64 piece = std::max(kPieceUnit, config().chunkSize / kPieceUnit * kPieceUnit);
    const qsizetype pieces = qsizetype((total + piece - 1) / piece);
    const QJsonObject started =
        callJson(contentRequest("/files/upload_session/start",
                                {{QStringLiteral("close"), false},
                                 {QStringLiteral("session_type"), QStringLiteral("concurrent")}},
                                {}));
    const QString sessionId = started.value(u"session_id").toString();
    if (sessionId.isEmpty())
        throw CloudError(QStringLiteral("Dropbox did not open an upload session."));
    const auto cursorAt = [&](qint64 at) {
        return QJsonObject{{QStringLiteral("session_id"), sessionId},
                           {QStringLiteral("offset"), at}};
    };
    // The last piece closes the session, so it goes once the others are in.
    PartsUpload upload;
    upload.count = pieces;
    upload.lastAlone = true;
    upload.request = [&](qsizetype index) {
        const qint64 offset = index * piece;
        HttpRequest request = contentRequest("/files/upload_session/append_v2",
                                             {{QStringLiteral("cursor"), cursorAt(offset)},
                                              {QStringLiteral("close"), index == pieces - 1}},
                                             {});
        request.bodySlice = {file.fileName(), offset, std::min(piece, total - offset)};
        return request;
    };
    sendPartsTogether(upload, progress);
    const QJsonObject answer =
        callJson(contentRequest("/files/upload_session/finish",
                                {{QStringLiteral("cursor"), cursorAt(total)},
                                 {QStringLiteral("commit"), commitInfo(folder, name)}},
                                {}));
    return itemFromJson(answer, CloudItemType::File);
}

HttpRequest DropboxClient::downloadRequest(const CloudItem& item) const {
    return contentRequest("/files/download", {{QStringLiteral("path"), addressOf(item)}}, {});
}

void DropboxClient::deleteAtService(const CloudItem& item) {
    call(jsonRequest("POST", apiUrl("/files/delete_v2"),
                     {{QStringLiteral("path"), addressOf(item)}}));
}

QUrl DropboxClient::getLink(const CloudItem& item) {
    const QJsonObject answer = callJson(jsonRequest("POST", apiUrl("/files/get_temporary_link"),
                                                    {{QStringLiteral("path"), addressOf(item)}}));
    return QUrl(answer.value(u"link").toString());
}

QUrl DropboxClient::previewLink(const CloudItem& item) { return getLink(item); }

QString DropboxClient::serviceMessage(const HttpResponse& response) const {
    const QString summary =
        QJsonDocument::fromJson(response.body).object().value(u"error_summary").toString();
    return summary.isEmpty() ? genericMessage(response) : summary;
}
