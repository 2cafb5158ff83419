#include "tests/fakes/cloud/FakeGoogleDriveServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString kFolderType = QStringLiteral("application/vnd.google-apps.folder");
constexpr qint64 kChunkUnit = 256 * 1024;

}  // namespace

FakeGoogleDriveServer::FakeGoogleDriveServer(QObject* parent)
    : FakeCloudServer(
          QStringLiteral("0AFakeRootFolder"),
          [n = 0]() mutable { return QStringLiteral("1Fk%1xYz-_").arg(++n); }, parent) {}

QByteArray FakeGoogleDriveServer::rateLimitBody() {
    return R"({"error":{"errors":[{"domain":"usageLimits","reason":"userRateLimitExceeded",)"
           R"("message":"User Rate Limit Exceeded"}],"code":403,)"
           R"("message":"User Rate Limit Exceeded"}})";
}

FakeCloudServer::Paths FakeGoogleDriveServer::paths() const {
    return {"/o/oauth2/v2/auth", "/token", "/drive/v3", "/upload/drive/v3"};
}

FakeHttpResponse FakeGoogleDriveServer::error(int status, const QString& message,
                                              const char* reason) const {
    QJsonObject error{{QStringLiteral("code"), status}, {QStringLiteral("message"), message}};
    if (*reason) {
        error.insert(QStringLiteral("errors"),
                     QJsonArray{QJsonObject{{QStringLiteral("reason"), QString::fromLatin1(reason)},
                                            {QStringLiteral("message"), message}}});
    }
    return FakeHttpResponse::json(status, {{QStringLiteral("error"), error}});
}

FakeHttpResponse FakeGoogleDriveServer::unauthorized() const {
    return error(401, QStringLiteral("Request had invalid authentication credentials."));
}

QJsonObject FakeGoogleDriveServer::fileJson(const FakeItem& item) const {
    const QString mimeType = item.folder                ? kFolderType
                             : !item.mimeType.isEmpty() ? item.mimeType
                                                        : QStringLiteral("application/octet-stream");
    QJsonObject json{{QStringLiteral("id"), item.id},
                     {QStringLiteral("name"), item.name},
                     {QStringLiteral("mimeType"), mimeType},
                     {QStringLiteral("createdTime"), item.created.toString(Qt::ISODateWithMs)},
                     {QStringLiteral("modifiedTime"), item.modified.toString(Qt::ISODateWithMs)}};
    if (item.id != drive().rootId())
        json.insert(QStringLiteral("parents"), QJsonArray{item.parentId});
    // Documents and shortcuts have no size of their own.
    if (!item.folder && item.mimeType.isEmpty())
        json.insert(QStringLiteral("size"), QString::number(item.size));
    if (!item.targetId.isEmpty()) {
        const FakeItem* target = drive().item(item.targetId);
        json.insert(QStringLiteral("shortcutDetails"),
                    QJsonObject{{QStringLiteral("targetId"), item.targetId},
                                {QStringLiteral("targetMimeType"),
                                 target ? fileJson(*target).value(u"mimeType").toString()
                                        : QStringLiteral("application/octet-stream")}});
    }
    return json;
}

FakeHttpResponse FakeGoogleDriveServer::route(const FakeHttpRequest& request, Area area,
                                              const QByteArray& path) {
    static const QRegularExpression filePath(QStringLiteral("^/files/([^/]+)$"));
    if (area == Area::Content && path == "/files") {
        const QString type = request.query.queryItemValue(QStringLiteral("uploadType"));
        if (request.method == "POST") return upload(request);
        if (request.method == "PUT" && type == u"resumable") return uploadPart(request);
        return error(400, QStringLiteral("Bad upload"));
    }
    if (area != Area::Api) return error(404, QStringLiteral("Not Found"));
    if (request.method == "GET" && path == "/about")
        return FakeHttpResponse::json(200, {{QStringLiteral("user"), QJsonObject{}}});
    if (request.method == "GET" && path == "/files") return list(request);
    if (request.method == "POST" && path == "/files") return create(request);
    const auto match = filePath.match(QString::fromLatin1(path));
    const FakeItem* item =
        match.hasMatch() ? drive().item(decoded(match.captured(1).toLatin1())) : nullptr;
    if (!item || trashed_.contains(item->id)) return error(404, QStringLiteral("File not found."));
    if (request.method == "GET" &&
        request.query.queryItemValue(QStringLiteral("alt")) == u"media") {
        if (item->folder || !item->mimeType.isEmpty()) {
            return error(403,
                         QStringLiteral("Only files with binary content can be downloaded. Use "
                                        "Export with Docs Editors files."),
                         "fileNotDownloadable");
        }
        return FakeHttpResponse::file(item->contentPath);
    }
    if (request.method == "GET") return FakeHttpResponse::json(200, fileJson(*item));
    if (request.method == "PATCH" && jsonBody(request).value(u"trashed").toBool()) {
        trashed_.insert(item->id);
        return FakeHttpResponse::json(200, fileJson(*item));
    }
    return error(400, QStringLiteral("Unsupported request"));
}

FakeHttpResponse FakeGoogleDriveServer::list(const FakeHttpRequest& request) {
    // files.list over all the user's files, each with its "parents"; nextPageToken "will be
    // absent if the end of the files list has been reached", and pages may be partial or empty
    // before that (https://developers.google.com/drive/api/reference/rest/v3/files/list,
    // https://developers.google.com/drive/api/guides/search-files).
    if (request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded) !=
        u"trashed = false")
        return error(400, QStringLiteral("Invalid Value"));
    if (hostileListing()) {
        const HostilePage hostile = hostilePage(drive().rootId());
        QJsonArray files;
        for (const FakeItem* item : hostile.items) files.append(fileJson(*item));
        return FakeHttpResponse::json(200, {{QStringLiteral("files"), files},
                                            {QStringLiteral("nextPageToken"), hostile.nextToken}});
    }
    QList<const FakeItem*> files;
    for (const FakeItem* item : drive().all()) {
        if (!trashed_.contains(item->id)) files.append(item);
    }
    const QString token =
        request.query.queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded);
    const qsizetype start = token.isEmpty() ? 0 : token.mid(5).toLongLong();
    const qsizetype count =
        pageSize(request.query.queryItemValue(QStringLiteral("pageSize")).toInt());
    QJsonArray page;
    for (qsizetype i = start; i < std::min(start + count, files.size()); ++i)
        page.append(fileJson(*files[i]));
    QJsonObject answer{{QStringLiteral("files"), page}};
    if (start + count < files.size())
        answer.insert(QStringLiteral("nextPageToken"), QStringLiteral("page+%1").arg(start + count));
    return FakeHttpResponse::json(200, answer);
}

FakeHttpResponse FakeGoogleDriveServer::newFile(const QJsonObject& metadata,
                                                const QByteArray& content) {
    const QString parentId = metadata.value(u"parents").toArray().first().toString();
    if (!drive().isFolder(parentId) || trashed_.contains(drive().item(parentId)->id))
        return error(404, QStringLiteral("File not found."));
    const QString name = metadata.value(u"name").toString();
    const QString id = metadata.value(u"mimeType").toString() == kFolderType
                           ? drive().addFolder(parentId, name)
                           : drive().addFile(parentId, name, content);
    return FakeHttpResponse::json(200, fileJson(*drive().item(id)));
}

FakeHttpResponse FakeGoogleDriveServer::create(const FakeHttpRequest& request) {
    return newFile(jsonBody(request), {});
}

FakeHttpResponse FakeGoogleDriveServer::upload(const FakeHttpRequest& request) {
    const QString type = request.query.queryItemValue(QStringLiteral("uploadType"));
    if (type == u"multipart") {
        const QList<FakeBodyPart> parts = multipart(request);
        if (parts.size() != 2) return error(400, QStringLiteral("Multipart body expected"));
        return newFile(QJsonDocument::fromJson(parts[0].data).object(), parts[1].data);
    }
    if (type != u"resumable") return error(400, QStringLiteral("Unknown upload type"));
    const QJsonObject metadata = jsonBody(request);
    const QString parentId = metadata.value(u"parents").toArray().first().toString();
    if (!drive().isFolder(parentId)) return error(404, QStringLiteral("File not found."));
    const QString id = openSession(parentId, metadata.value(u"name").toString(),
                                   request.header("X-Upload-Content-Length").toLongLong());
    QUrl session = contentUrl();
    session.setPath(session.path() + QStringLiteral("/files"));
    session.setQuery(QStringLiteral("uploadType=resumable&upload_id=") + id);
    FakeHttpResponse response = FakeHttpResponse::json(200, {});
    response.headers.append({"Location", session.toEncoded()});
    return response;
}

FakeHttpResponse FakeGoogleDriveServer::incomplete(const FakeUploadSession& upload) const {
    FakeHttpResponse response = FakeHttpResponse::text(308, {});
    if (upload.received > 0)
        response.headers.append({"Range", "bytes=0-" + QByteArray::number(upload.received - 1)});
    return response;
}

FakeHttpResponse FakeGoogleDriveServer::uploadPart(const FakeHttpRequest& request) {
    const QString id = request.query.queryItemValue(QStringLiteral("upload_id"));
    FakeUploadSession* upload = session(id);
    if (!upload) return error(404, QStringLiteral("No such upload"));
    if (request.header("Content-Range") == "bytes */" + QByteArray::number(upload->total) &&
        request.bodySize == 0)
        return incomplete(*upload);  // the status query
    qint64 first = 0, last = 0, total = 0;
    if (!contentRange(request, &first, &last, &total) || total != upload->total)
        return error(400, QStringLiteral("Bad Content-Range"));
    const bool lastPart = last + 1 == total;
    if (!lastPart && request.bodySize % kChunkUnit != 0)
        return error(400, QStringLiteral("Parts must be multiples of 256 KiB"));
    if (first != upload->received) return error(400, QStringLiteral("Parts must come in order"));
    // 308: the service kept less than was sent and says so in the range.
    const QByteArray part = bodyOf(request);
    if (const int status = takeInterruption(*upload, first, part))
        return status == 308 ? incomplete(*upload) : error(status, QStringLiteral("Backend Error"));
    if (!appendToSession(*upload, first, part))
        return error(500, QStringLiteral("Storage failed"));
    if (!lastPart) return incomplete(*upload);
    return FakeHttpResponse::json(200, fileJson(*drive().item(finishSession(id))));
}
