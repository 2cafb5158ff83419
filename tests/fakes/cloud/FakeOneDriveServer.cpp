#include "tests/fakes/cloud/FakeOneDriveServer.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

constexpr qint64 kChunkUnit = 320 * 1024;
const QString kConflict = QStringLiteral("@microsoft.graph.conflictBehavior");

}  // namespace

FakeOneDriveServer::FakeOneDriveServer(QObject* parent)
    : FakeCloudServer(
          QStringLiteral("ROOTID!101"),
          [n = 200]() mutable { return QStringLiteral("D00DFEED!%1").arg(++n); }, parent) {}

FakeCloudServer::Paths FakeOneDriveServer::paths() const {
    return {"/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token", "/v1.0", "/v1.0"};
}

FakeHttpResponse FakeOneDriveServer::error(int status, const char* code,
                                           const QString& message) const {
    return FakeHttpResponse::json(
        status,
        {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QString::fromLatin1(code)},
                                               {QStringLiteral("message"), message}}}});
}

FakeHttpResponse FakeOneDriveServer::unauthorized() const {
    return error(401, "InvalidAuthenticationToken",
                 QStringLiteral("Access token has expired or is not yet valid."));
}

QJsonObject FakeOneDriveServer::itemJson(const FakeItem& item) const {
    QJsonObject json{
        {QStringLiteral("id"), item.id},
        {QStringLiteral("name"), item.name},
        {QStringLiteral("size"), item.size},
        {QStringLiteral("createdDateTime"),
         item.created.toString(Qt::ISODate).replace(u'Z', QStringLiteral(".1234567Z"))},
        {QStringLiteral("lastModifiedDateTime"), item.modified.toString(Qt::ISODate)}};
    if (item.folder)
        json.insert(QStringLiteral("folder"),
                    QJsonObject{{QStringLiteral("childCount"), drive().children(item.id).size()}});
    else
        json.insert(QStringLiteral("file"), QJsonObject{});
    return json;
}

bool FakeOneDriveServer::refusesName(const QString& parentId, const QString& name,
                                     const QString& conflictBehavior, FakeHttpResponse* refusal) {
    if (!drive().isFolder(parentId)) {
        *refusal = error(404, "itemNotFound", QStringLiteral("Item not found"));
        return true;
    }
    if (!drive().nameTaken(parentId, name)) return false;
    if (conflictBehavior == u"fail") {
        *refusal = error(409, "nameAlreadyExists",
                         QStringLiteral("An item with the same name already exists."));
        return true;
    }
    for (const FakeItem* child : drive().children(parentId)) {
        if (child->name.compare(name, Qt::CaseInsensitive) == 0) {
            drive().remove(child->id);
            break;
        }
    }
    return false;
}

FakeHttpResponse FakeOneDriveServer::route(const FakeHttpRequest& request, Area area,
                                           const QByteArray& path) {
    static const QRegularExpression sessionPath(QStringLiteral("^/upload/session/([^/]+)$"));
    static const QRegularExpression byPath(
        QStringLiteral("^/me/drive/items/([^/:]+):/([^/:]+):/(content|createUploadSession)$"));
    static const QRegularExpression itemPath(
        QStringLiteral("^/me/drive/items/([^/:]+)(/children|/content)?$"));
    const QString pathText = QString::fromLatin1(path);
    if (area == Area::Other) {
        const auto match = sessionPath.match(pathText);
        const bool known = match.hasMatch() && session(match.captured(1));
        if (!known || (request.method != "PUT" && request.method != "GET"))
            return error(404, "itemNotFound", QStringLiteral("Not found"));
        if (!request.header("Authorization").isEmpty())
            return error(401, "unauthenticated",
                         QStringLiteral("Upload addresses take no Authorization header."));
        if (request.method == "GET") {
            return FakeHttpResponse::json(
                200, {{QStringLiteral("nextExpectedRanges"),
                       QJsonArray{QStringLiteral("%1-").arg(session(match.captured(1))->received)}}});
        }
        return uploadPart(request, match.captured(1));
    }
    if (request.method == "GET" && path == "/me/drive")
        return FakeHttpResponse::json(200, {{QStringLiteral("id"), QStringLiteral("drive1")}});
    if (request.method == "GET" && path == "/me/drive/root/delta") return delta(request);
    if (const auto match = byPath.match(pathText); match.hasMatch()) {
        const QString parentId = decoded(match.captured(1).toLatin1());
        const QString name = decoded(match.captured(2).toLatin1());
        FakeHttpResponse refusal;
        if (match.captured(3) == u"content" && request.method == "PUT") {
            if (refusesName(parentId, name, request.query.queryItemValue(kConflict), &refusal))
                return refusal;
            const QString id = drive().addFile(parentId, name, request.body);
            return FakeHttpResponse::json(201, itemJson(*drive().item(id)));
        }
        if (match.captured(3) == u"createUploadSession" && request.method == "POST") {
            const QString behavior =
                jsonBody(request).value(u"item").toObject().value(kConflict).toString();
            if (refusesName(parentId, name, behavior, &refusal)) return refusal;
            const QString id = openSession(drive().resolve(parentId), name, qint64(1) << 40);
            QUrl uploadUrl = baseUrl();
            uploadUrl.setPath(QStringLiteral("/upload/session/") + id);
            return FakeHttpResponse::json(200,
                                          {{QStringLiteral("uploadUrl"), uploadUrl.toString()}});
        }
        return error(400, "invalidRequest", QStringLiteral("Unsupported request"));
    }
    const auto match = itemPath.match(pathText);
    const QString id = match.hasMatch() ? decoded(match.captured(1).toLatin1()) : QString();
    const FakeItem* item = drive().item(id);
    if (!item) return error(404, "itemNotFound", QStringLiteral("Item not found"));
    const QString suffix = match.captured(2);
    if (suffix == u"/children" && request.method == "POST") return createFolder(request, id);
    if (suffix == u"/content" && request.method == "GET" && !item->folder)
        return FakeHttpResponse::redirect(downloadUrl(item->id));
    if (suffix.isEmpty() && request.method == "DELETE" && item->id != drive().rootId()) {
        drive().remove(item->id);
        return FakeHttpResponse::text(204, {});
    }
    return error(400, "invalidRequest", QStringLiteral("Unsupported request"));
}

FakeHttpResponse FakeOneDriveServer::delta(const FakeHttpRequest& request) {
    // driveItem delta from the root, without a token: the whole hierarchy, the root first (with
    // its "root" facet), each item with its parentReference; while more follows a page carries
    // @odata.nextLink, the last one @odata.deltaLink
    // (https://learn.microsoft.com/en-us/graph/api/driveitem-delta,
    // https://learn.microsoft.com/en-us/graph/paging).
    const int count = pageSize(request.query.queryItemValue(QStringLiteral("$top")).toInt());
    const auto link = [&](const QString& token) {
        QUrl next = apiUrl();
        next.setPath(next.path() + QStringLiteral("/me/drive/root/delta"));
        next.setQuery(QStringLiteral("$top=%1&token=%2").arg(count).arg(token));
        return next.toString();
    };
    const auto withParent = [&](const FakeItem& item) {
        QJsonObject json = itemJson(item);
        if (item.id == drive().rootId())
            json.insert(QStringLiteral("root"), QJsonObject());
        else
            json.insert(QStringLiteral("parentReference"),
                        QJsonObject{{QStringLiteral("driveId"), QStringLiteral("drive1")},
                                    {QStringLiteral("id"), item.parentId}});
        return json;
    };
    if (hostileListing()) {
        const HostilePage hostile = hostilePage(drive().rootId());
        QJsonArray value;
        for (const FakeItem* item : hostile.items) value.append(withParent(*item));
        return FakeHttpResponse::json(200, {{QStringLiteral("value"), value},
                                            {QStringLiteral("@odata.nextLink"),
                                             link(hostile.nextToken)}});
    }
    QList<const FakeItem*> all{drive().item(drive().rootId())};
    all.append(drive().all());
    const qsizetype start = request.query.queryItemValue(QStringLiteral("token")).toLongLong();
    QJsonArray value;
    for (qsizetype i = start; i < std::min<qsizetype>(start + count, all.size()); ++i)
        value.append(withParent(*all[i]));
    QJsonObject page{{QStringLiteral("value"), value}};
    if (start + count < all.size())
        page.insert(QStringLiteral("@odata.nextLink"), link(QString::number(start + count)));
    else
        page.insert(QStringLiteral("@odata.deltaLink"), link(QStringLiteral("latest")));
    return FakeHttpResponse::json(200, page);
}

FakeHttpResponse FakeOneDriveServer::createFolder(const FakeHttpRequest& request,
                                                  const QString& parentId) {
    const QJsonObject body = jsonBody(request);
    const QString name = body.value(u"name").toString();
    if (!body.contains(u"folder"))
        return error(400, "invalidRequest", QStringLiteral("A folder facet is needed"));
    FakeHttpResponse refusal;
    if (refusesName(parentId, name, body.value(kConflict).toString(), &refusal)) return refusal;
    const QString id = drive().addFolder(parentId, name);
    return FakeHttpResponse::json(201, itemJson(*drive().item(id)));
}

FakeHttpResponse FakeOneDriveServer::uploadPart(const FakeHttpRequest& request,
                                                const QString& sessionId) {
    FakeUploadSession* upload = session(sessionId);
    qint64 first = 0, last = 0, total = 0;
    if (!upload || !contentRange(request, &first, &last, &total))
        return error(400, "invalidRange", QStringLiteral("Bad Content-Range"));
    upload->total = total;
    const bool lastPart = last + 1 == total;
    if (!lastPart && request.bodySize % kChunkUnit != 0)
        return error(400, "invalidRange", QStringLiteral("Parts must be multiples of 320 KiB"));
    if (first != upload->received)
        return error(416, "invalidRange", QStringLiteral("Parts must come in order"));
    const QByteArray part = bodyOf(request);
    if (const int status = takeInterruption(*upload, first, part))
        return error(status, "serviceNotAvailable", QStringLiteral("Interrupted"));
    if (!appendToSession(*upload, first, part))
        return error(500, "generalException", QStringLiteral("Storage failed"));
    if (!lastPart) {
        return FakeHttpResponse::json(202, {{QStringLiteral("nextExpectedRanges"),
                                             QJsonArray{QStringLiteral("%1-").arg(last + 1)}}});
    }
    return FakeHttpResponse::json(201, itemJson(*drive().item(finishSession(sessionId))));
}
