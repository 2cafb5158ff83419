/*
 * Imitates the Box REST service over HTTP for tests. route splits each request by area and path
 * and hands it to one handler, which checks the request as the service would and answers with
 * Box-shaped JSON or a Box-style error body. Files and folders live in the drive() store, while
 * chunked uploads keep their received parts in parts_, keyed by session id and then by byte
 * offset. A chunked upload runs openUploadSession, then one uploadPart per part, optionally
 * listParts, then commit, which may answer 202 several times before it creates the file and drops
 * the session's parts. hostileListing, interruptionDue, keepsAlteredPart_ and commitsPending_ let
 * tests inject odd pages, failed parts and delayed commits.
 */
#include "tests/fakes/cloud/FakeBoxServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

// Item ids come from the counter lambda, so the first item created gets "1001" and the next
// "1002"; each server constructs its own counter.
FakeBoxServer::FakeBoxServer(QObject* parent)
    : FakeCloudServer(
          QStringLiteral("0"), [n = 1000]() mutable { return QString::number(++n); }, parent) {}

FakeCloudServer::Paths FakeBoxServer::paths() const {
    return {"/api/oauth2/authorize", "/oauth2/token", "/2.0", "/upload/api/2.0"};
}

QJsonObject FakeBoxServer::itemJson(const FakeItem& item) const {
    QJsonObject json{
        {QStringLiteral("type"), item.folder ? QStringLiteral("folder") : QStringLiteral("file")},
        {QStringLiteral("id"), item.id},
        {QStringLiteral("name"), item.name},
        {QStringLiteral("size"), item.size},
        {QStringLiteral("created_at"), item.created.toString(Qt::ISODate)},
        {QStringLiteral("modified_at"), item.modified.toString(Qt::ISODate)}};
    // shared_link is always present: null when the item has no link, otherwise an object whose
    // download_url holds the link, so clients must handle both shapes.
    json.insert(QStringLiteral("shared_link"),
                item.sharedLink.isEmpty()
                    ? QJsonValue(QJsonValue::Null)
                    : QJsonValue(QJsonObject{{QStringLiteral("download_url"), item.sharedLink}}));
    return json;
}

// Every failure goes out as an error object whose status field repeats the HTTP status.
FakeHttpResponse FakeBoxServer::error(int status, const char* code, const char* message) const {
    return FakeHttpResponse::json(status,
                                  {{QStringLiteral("type"), QStringLiteral("error")},
                                   {QStringLiteral("status"), status},
                                   {QStringLiteral("code"), QString::fromLatin1(code)},
                                   {QStringLiteral("message"), QString::fromLatin1(message)}});
}

FakeHttpResponse FakeBoxServer::route(const FakeHttpRequest& request, Area area,
                                      const QByteArray& path) {
    // Static so the patterns compile once. Group 1 picks files or folders, group 2 the id and
    // group 3 an optional action suffix; for example, /folders/0/items gives folders, 0 and
    // /items.
    static const QRegularExpression itemPath(
        QStringLiteral("^/(files|folders)/([^/]+)(/items|/content|/commit)?$"));
    static const QRegularExpression sessionPath(
        QStringLiteral("^/files/upload_sessions/([^/]+)(/commit|/parts)?$"));
    const QString pathText = QString::fromLatin1(path);
    const QByteArray& method = request.method;
    // Upload-area requests reach only upload handlers. A session path with no suffix means PUT a
    // part, /parts lists parts and /commit finishes. sessionId is computed even when the pattern
    // fails, but each use checks hasMatch first.
    if (area == Area::Content) {
        if (method == "POST" && path == "/files/content") return uploadWhole(request);
        if (method == "POST" && path == "/files/upload_sessions") return openUploadSession(request);
        const auto match = sessionPath.match(pathText);
        const QString sessionId = decoded(match.captured(1).toLatin1());
        if (match.hasMatch() && method == "PUT" && match.captured(2).isEmpty())
            return uploadPart(request, sessionId);
        if (match.hasMatch() && method == "GET" && match.captured(2) == u"/parts")
            return listParts(request, sessionId);
        if (match.hasMatch() && method == "POST" && match.captured(2) == u"/commit")
            return commit(request, sessionId);
        return error(404, "not_found", "Not Found");
    }
    // Requests for any other area get 404 here.
    if (area != Area::Api) return error(404, "not_found", "Not Found");
    if (method == "GET" && path == "/users/me")
        return FakeHttpResponse::json(200, {{QStringLiteral("id"), QStringLiteral("1")}});
    if (method == "POST" && path == "/folders") return createFolder(request);
    const auto match = itemPath.match(pathText);
    if (!match.hasMatch()) return error(404, "not_found", "Not Found");
    const bool folders = match.captured(1) == u"folders";
    const QString id = decoded(match.captured(2).toLatin1());
    const QString suffix = match.captured(3);
    const FakeItem* item = drive().item(id);
    // A file id used under /folders, or a folder id under /files, answers 404 just as an unknown
    // id does.
    if (!item || item->folder != folders) return error(404, "not_found", "Not Found");
    if (method == "GET" && folders && suffix == u"/items") return listItems(request, id);
    // File downloads answer with a redirect to downloadUrl rather than with the bytes themselves.
    if (method == "GET" && !folders && suffix == u"/content")
        return FakeHttpResponse::redirect(downloadUrl(id));
    if (method == "GET" && suffix.isEmpty()) return FakeHttpResponse::json(200, itemJson(*item));
    if (method == "DELETE" && suffix.isEmpty()) {
        // A folder with children is deleted only with recursive=true; an empty folder needs no
        // flag, and files ignore it.
        if (folders && !drive().children(id).isEmpty() &&
            request.query.queryItemValue(QStringLiteral("recursive")) != u"true")
            return error(400, "folder_not_empty", "Folder is not empty");
        drive().remove(id);
        return FakeHttpResponse::text(204, {});
    }
    // Known item paths with an unsupported method or suffix, such as GET /folders/5/content, end
    // here.
    return error(405, "method_not_allowed", "Method Not Allowed");
}

FakeHttpResponse FakeBoxServer::listItems(const FakeHttpRequest& request, const QString& folderId) {
    // Only marker paging is served; a request without usemarker=true is refused outright.
    if (request.query.queryItemValue(QStringLiteral("usemarker")) != u"true")
        return error(400, "bad_request", "Marker paging expected");
    // GET /folders/:id/items with usemarker: next_marker is absent, null or empty on the last
    // page (https://developer.box.com/reference/get-folders-id-items/,
    // https://developer.box.com/guides/api-calls/pagination/marker-based/).
    if (hostileListing()) {
        // The hostile page comes whole from hostilePage, so marker and limit are ignored and
        // next_marker is whatever token it supplies.
        const HostilePage hostile = hostilePage(folderId);
        QJsonArray entries;
        for (const FakeItem* item : hostile.items) entries.append(itemJson(*item));
        return FakeHttpResponse::json(200, {{QStringLiteral("entries"), entries},
                                            {QStringLiteral("next_marker"), hostile.nextToken}});
    }
    const QList<const FakeItem*> children = drive().children(folderId);
    const QString marker = request.query.queryItemValue(QStringLiteral("marker"));
    // Markers are 'm' followed by the index of the next child, and mid(1) strips the letter. With
    // 250 children and a page size of 100, pages start at 0, 100 and 200; the first two carry
    // next_marker m100 and m200, and the last omits it.
    const qsizetype start = marker.isEmpty() ? 0 : marker.mid(1).toLongLong();
    const qsizetype count = pageSize(request.query.queryItemValue(QStringLiteral("limit")).toInt());
    QJsonArray entries;
    for (qsizetype i = start; i < std::min(start + count, children.size()); ++i)
        entries.append(itemJson(*children[i]));
    QJsonObject page{{QStringLiteral("entries"), entries}, {QStringLiteral("limit"), count}};
    if (start + count < children.size())
        page.insert(QStringLiteral("next_marker"), QStringLiteral("m%1").arg(start + count));
    return FakeHttpResponse::json(200, page);
}

FakeHttpResponse FakeBoxServer::createFolder(const FakeHttpRequest& request) {
    const QJsonObject body = jsonBody(request);
    const QString name = body.value(u"name").toString();
    const QString parentId = body.value(u"parent").toObject().value(u"id").toString();
    // The parent is checked before the name, so a missing parent gives 404 even when the name
    // would also clash.
    if (!drive().isFolder(parentId)) return error(404, "not_found", "Parent folder not found");
    if (drive().nameTaken(parentId, name))
        return error(409, "item_name_in_use", "Item with the same name already exists");
    const QString id = drive().addFolder(parentId, name);
    return FakeHttpResponse::json(201, itemJson(*drive().item(id)));
}

FakeHttpResponse FakeBoxServer::created(const QString& id) const {
    return FakeHttpResponse::json(
        201, {{QStringLiteral("total_count"), 1},
              {QStringLiteral("entries"), QJsonArray{itemJson(*drive().item(id))}}});
}

FakeHttpResponse FakeBoxServer::uploadWhole(const FakeHttpRequest& request) {
    QJsonObject attributes;
    QByteArray content;
    bool hasFile = false;
    // Parts are recognised by a substring of Content-Disposition, and a second file part replaces
    // the first one's content.
    for (const FakeBodyPart& part : multipart(request)) {
        const QByteArray disposition = part.headers.value("content-disposition");
        if (disposition.contains("name=\"attributes\"")) {
            // The service reads the attributes first; after the file they come too late.
            if (hasFile) return error(400, "bad_request", "attributes must come before the file");
            attributes = QJsonDocument::fromJson(part.data).object();
        } else if (disposition.contains("name=\"file\"")) {
            content = part.data;
            hasFile = true;
        }
    }
    const QString name = attributes.value(u"name").toString();
    const QString parentId = attributes.value(u"parent").toObject().value(u"id").toString();
    // A missing attributes part leaves name empty, so it fails here just as a missing file does.
    if (!hasFile || name.isEmpty())
        return error(400, "bad_request", "attributes and file expected");
    if (!drive().isFolder(parentId)) return error(404, "not_found", "Parent folder not found");
    if (drive().nameTaken(parentId, name))
        return error(409, "item_name_in_use", "Item with the same name already exists");
    return created(drive().addFile(parentId, name, content));
}

FakeHttpResponse FakeBoxServer::openUploadSession(const FakeHttpRequest& request) {
    const QJsonObject body = jsonBody(request);
    const QString parentId = body.value(u"folder_id").toString();
    const QString name = body.value(u"file_name").toString();
    const qint64 size = body.value(u"file_size").toInteger();
    if (!drive().isFolder(parentId)) return error(404, "not_found", "Parent folder not found");
    if (drive().nameTaken(parentId, name))
        return error(409, "item_name_in_use", "Item with the same name already exists");
    const QString id = openSession(parentId, name, size);
    // total_parts rounds up: a 20 MiB file with 8 MiB parts needs 3.
    return FakeHttpResponse::json(
        201, {{QStringLiteral("id"), id},
              {QStringLiteral("part_size"), partSize_},
              {QStringLiteral("total_parts"), (size + partSize_ - 1) / partSize_}});
}

QJsonObject FakeBoxServer::partJson(const Part& part) {
    return {{QStringLiteral("part_id"), part.id},
            {QStringLiteral("offset"), part.offset},
            {QStringLiteral("size"), part.size},
            {QStringLiteral("sha1"), QString::fromLatin1(part.sha1.toHex())}};
}

// Writes the part straight into the session's content file at its offset, so parts may arrive in
// any order. received grows by the part's length, and the part is recorded under its offset, which
// keeps each session's parts sorted by offset. If the file cannot be opened, seeked or fully
// written, it returns false and records nothing. Callers must already have checked that the
// session exists.
bool FakeBoxServer::keepPart(const QString& sessionId, qint64 offset, const QByteArray& data) {
    FakeUploadSession* upload = session(sessionId);
    QFile content(upload->contentPath);
    if (!content.open(QIODevice::ReadWrite) || !content.seek(offset) ||
        content.write(data) != data.size())
        return false;
    upload->received += data.size();
    // Part ids come from a per-server running counter printed in upper-case hex, so no two parts
    // of one server share an id.
    const QString id = QString::number(0x6F2D3400 + ++partsKept_, 16).toUpper();
    parts_[sessionId].insert(offset, {id, offset, data.size(),
                                      QCryptographicHash::hash(data, QCryptographicHash::Sha1)});
    return true;
}

FakeHttpResponse FakeBoxServer::uploadPart(const FakeHttpRequest& request,
                                           const QString& sessionId) {
    FakeUploadSession* upload = session(sessionId);
    qint64 first = 0, last = 0, total = 0;
    if (!upload) return error(404, "not_found", "Upload session not found");
    // Content-Range must parse, and its total must equal the size declared when the session
    // opened.
    if (!contentRange(request, &first, &last, &total) || total != upload->total)
        return error(416, "range_not_satisfiable", "Bad Content-Range");
    // Every part except the last must be exactly partSize_ bytes; the last, which ends at total-1,
    // may be shorter.
    const bool lastPart = last + 1 == total;
    if (request.bodySize != partSize_ && !lastPart)
        return error(416, "range_not_satisfiable", "Parts must have the session's part size");
    QByteArray data = bodyOf(request);
    const QByteArray sha1 = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    // The Digest header must carry the part's SHA-1 in base64 after "sha=".
    if (request.header("Digest") != "sha=" + sha1.toBase64())
        return error(412, "sha1_mismatch", "The part does not match its digest");
    if (first % partSize_ != 0)
        return error(416, "range_not_satisfiable", "Parts start at multiples of the part size");
    // A part, once uploaded, is never uploaded again nor replaced, whatever its content.
    if (parts_[sessionId].contains(first))
        return error(416, "range_overlaps_existing_part", "Another part is there already");
    // When interruptionDue reports fewer kept bytes than the part holds, nothing is stored.
    // Otherwise the part is stored and the client still sees the interruption, so a retry at the
    // same offset meets range_overlaps_existing_part.
    qint64 kept = -1;
    const int interrupted = interruptionDue(&kept);
    const auto interruption = [&] {
        return interrupted == kCutOff ? FakeHttpResponse::cutOff()
                                      : error(interrupted, "interrupted", "Interrupted");
    };
    if (interrupted && kept >= 0 && kept < data.size()) return interruption();  // all or nothing
    // The flipped last byte is what keepPart hashes, so listParts reports the altered SHA-1 and
    // the whole-file digest at commit no longer matches.
    if (interrupted && keepsAlteredPart_) data.back() = char(data.back() ^ 0x5a);
    if (!keepPart(sessionId, first, data))
        return error(500, "internal_server_error", "Storage failed");
    if (interrupted) return interruption();
    return FakeHttpResponse::json(
        200, {{QStringLiteral("part"), partJson(parts_[sessionId].value(first))}});
}

FakeHttpResponse FakeBoxServer::listParts(const FakeHttpRequest& request,
                                          const QString& sessionId) {
    if (!session(sessionId)) return error(404, "not_found", "Upload session not found");
    const qint64 offset = request.query.queryItemValue(QStringLiteral("offset")).toLongLong();
    const int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt();
    // Offset counts parts, not bytes, and is capped at 10000. A limit above 1000 is refused, while
    // 0 or an absent limit is left to pageSize.
    if (offset < 0 || offset > 10000 || limit > 1000)
        return error(400, "bad_request", "Offset or limit out of range");
    // QMap values come out in offset order, so entry i is the i-th part from the start of the
    // file.
    const QList<Part> held = parts_.value(sessionId).values();
    const qsizetype count = pageSize(limit);
    QJsonArray entries;
    for (qsizetype i = offset; i < std::min<qsizetype>(offset + count, held.size()); ++i)
        entries.append(partJson(held[i]));
    return FakeHttpResponse::json(200, {{QStringLiteral("entries"), entries},
                                        {QStringLiteral("offset"), offset},
                                        {QStringLiteral("limit"), count},
                                        {QStringLiteral("total_count"), held.size()}});
}

// The commit's parts list must name each held part exactly once, with a matching offset, id, size
// and hex SHA-1, in any order. The count check together with the no-repeat check rules out both
// extra and missing entries. An entry without an offset is looked up at -1.
bool FakeBoxServer::namesHeldParts(const QString& sessionId, const QJsonArray& listed) const {
    const QMap<qint64, Part> held = parts_.value(sessionId);
    if (listed.size() != held.size()) return false;
    QSet<qint64> named;
    for (const QJsonValue& value : listed) {
        const QJsonObject entry = value.toObject();
        const qint64 offset = entry.value(u"offset").toInteger(-1);
        const Part part = held.value(offset);
        if (!held.contains(offset) || named.contains(offset) ||
            entry.value(u"part_id").toString() != part.id ||
            entry.value(u"size").toInteger() != part.size ||
            entry.value(u"sha1").toString() != QString::fromLatin1(part.sha1.toHex()))
            return false;
        named.insert(offset);
    }
    return true;
}

FakeHttpResponse FakeBoxServer::commit(const FakeHttpRequest& request, const QString& sessionId) {
    FakeUploadSession* upload = session(sessionId);
    if (!upload) return error(404, "not_found", "Upload session not found");
    // Both the byte count and the exact part list must agree before the whole-file digest is
    // computed.
    if (upload->received != upload->total ||
        !namesHeldParts(sessionId, jsonBody(request).value(u"parts").toArray()))
        return error(400, "bad_request", "The parts do not make up the file");
    QFile file(upload->contentPath);
    QCryptographicHash whole(QCryptographicHash::Sha1);
    // Here the Digest header covers the whole assembled file, not a single part.
    if (!file.open(QIODevice::ReadOnly) || !whole.addData(&file) ||
        request.header("Digest") != "sha=" + whole.result().toBase64())
        return error(412, "sha1_mismatch", "The file does not match its digest");
    // While commitsPending_ is positive, each commit that passes every check answers 202 with
    // Retry-After and counts down. The parts stay in place, so the client repeats the same commit
    // until it gets 201.
    if (commitsPending_ > 0) {
        --commitsPending_;
        FakeHttpResponse pending = FakeHttpResponse::json(202, {});
        pending.headers.append({QByteArray("Retry-After"), commitRetryAfter_});
        return pending;
    }
    // Only a successful commit drops the session's parts. finishSession yields the new file's id,
    // which created wraps in a one-entry list.
    parts_.remove(sessionId);
    return created(finishSession(sessionId));
}
