#include "tests/fakes/cloud/FakeDropboxServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr qint64 kPieceUnit = 4 * 1024 * 1024;

// A union member without a value comes as "tag" or as {".tag": "tag"}.
QString tagOf(const QJsonValue& value) {
    return value.isObject() ? value.toObject().value(u".tag").toString() : value.toString();
}

}  // namespace

FakeDropboxServer::FakeDropboxServer(QObject* parent)
    : FakeCloudServer(
          QStringLiteral("id:root"),
          [n = 0]() mutable { return QStringLiteral("id:a4ayc_80_OEA%1").arg(++n); }, parent) {}

FakeCloudServer::Paths FakeDropboxServer::paths() const {
    return {"/oauth2/authorize", "/oauth2/token", "/2", "/content/2"};
}

FakeHttpResponse FakeDropboxServer::unauthorized() const {
    return FakeHttpResponse::json(
        401, {{QStringLiteral("error_summary"), QStringLiteral("expired_access_token/")},
              {QStringLiteral("error"),
               QJsonObject{{QStringLiteral(".tag"), QStringLiteral("expired_access_token")}}}});
}

FakeHttpResponse FakeDropboxServer::conflict(const char* summary) const {
    return FakeHttpResponse::json(409,
                                  {{QStringLiteral("error_summary"), QString::fromLatin1(summary)},
                                   {QStringLiteral("error"), QJsonObject{}}});
}

FakeHttpResponse FakeDropboxServer::incorrectOffset(const QByteArray& path, qint64 offset) const {
    QJsonObject error{{QStringLiteral(".tag"), QStringLiteral("incorrect_offset")},
                      {QStringLiteral("correct_offset"), offset}};
    QString summary = QStringLiteral("incorrect_offset/");
    if (path == "/files/upload_session/finish") {
        error = {{QStringLiteral(".tag"), QStringLiteral("lookup_failed")},
                 {QStringLiteral("lookup_failed"), error}};
        summary.prepend(QStringLiteral("lookup_failed/"));
    }
    return FakeHttpResponse::json(
        409, {{QStringLiteral("error_summary"), summary}, {QStringLiteral("error"), error}});
}

QJsonObject FakeDropboxServer::metadata(const FakeItem& item, bool tagged) const {
    const QString path = drive().pathOf(item.id);
    QJsonObject json{{QStringLiteral("name"), item.name},
                     {QStringLiteral("id"), item.id},
                     {QStringLiteral("path_display"), path},
                     {QStringLiteral("path_lower"), path.toLower()}};
    if (tagged)
        json.insert(QStringLiteral(".tag"),
                    item.folder ? QStringLiteral("folder") : QStringLiteral("file"));
    if (!item.folder) {
        json.insert(QStringLiteral("size"), item.size);
        json.insert(QStringLiteral("server_modified"), item.modified.toString(Qt::ISODate));
        json.insert(QStringLiteral("client_modified"), item.modified.toString(Qt::ISODate));
    }
    return json;
}

const FakeItem* FakeDropboxServer::find(const QString& pathOrId) const {
    return pathOrId.startsWith(u"id:") ? drive().item(pathOrId) : drive().findByPath(pathOrId);
}

FakeHttpResponse FakeDropboxServer::route(const FakeHttpRequest& request, Area area,
                                          const QByteArray& path) {
    if (request.method != "POST") return FakeHttpResponse::text(405, "POST only");
    if (area == Area::Api) return rpc(request, path);
    if (area == Area::Content) return content(request, path);
    return FakeHttpResponse::text(404, "Unknown API function");
}

FakeHttpResponse FakeDropboxServer::listPage(int start, int limit) {
    // files/list_folder: has_more "if true, then there are more entries available"; pass the
    // cursor to files/list_folder/continue for them
    // (https://www.dropbox.com/developers/documentation/http/documentation#files-list_folder).
    if (hostileListing()) {
        const HostilePage hostile = hostilePage(drive().rootId());
        cursorLimits_.insert(hostile.nextToken, limit);
        QJsonArray entries;
        for (const FakeItem* item : hostile.items) entries.append(metadata(*item, true));
        return FakeHttpResponse::json(200, {{QStringLiteral("entries"), entries},
                                            {QStringLiteral("cursor"), hostile.nextToken},
                                            {QStringLiteral("has_more"), true}});
    }
    const QList<const FakeItem*> all = drive().descendants(drive().rootId());
    QJsonArray entries;
    for (int i = start; i < std::min<qsizetype>(start + limit, all.size()); ++i)
        entries.append(metadata(*all[i], true));
    const bool more = start + limit < all.size();
    const QString cursor = QStringLiteral("cursor-%1").arg(start + limit);
    cursorLimits_.insert(cursor, limit);
    return FakeHttpResponse::json(200, {{QStringLiteral("entries"), entries},
                                        {QStringLiteral("cursor"), cursor},
                                        {QStringLiteral("has_more"), more}});
}

FakeHttpResponse FakeDropboxServer::rpc(const FakeHttpRequest& request, const QByteArray& path) {
    if (request.header("Content-Type") != "application/json")
        return FakeHttpResponse::text(400, "Bad HTTP \"Content-Type\" header");
    const QJsonObject body = jsonBody(request);
    if (path == "/users/get_current_account")
        return FakeHttpResponse::json(200,
                                      {{QStringLiteral("account_id"), QStringLiteral("dbid:1")}});
    if (path == "/files/list_folder") {
        if (!body.value(u"path").toString().isEmpty() || !body.value(u"recursive").toBool())
            return FakeHttpResponse::text(400, "the fake lists the whole drive only");
        return listPage(0, pageSize(body.value(u"limit").toInt()));
    }
    if (path == "/files/list_folder/continue") {
        const QString cursor = body.value(u"cursor").toString();
        if (!cursorLimits_.contains(cursor)) return conflict("reset/");
        return listPage(cursor.section(u'-', 1).toInt(), cursorLimits_.value(cursor));
    }
    if (path == "/files/create_folder_v2") {
        const QString full = body.value(u"path").toString();
        const qsizetype slash = full.lastIndexOf(u'/');
        const FakeItem* parent = find(full.left(slash));
        if (slash < 0 || !parent || !parent->folder) return conflict("path/not_found/");
        if (drive().nameTaken(parent->id, full.mid(slash + 1)))
            return conflict("path/conflict/folder/");
        const QString id = drive().addFolder(parent->id, full.mid(slash + 1));
        return FakeHttpResponse::json(
            200, {{QStringLiteral("metadata"), metadata(*drive().item(id), false)}});
    }
    const FakeItem* item = find(body.value(u"path").toString());
    if (path == "/files/delete_v2" || path == "/files/get_temporary_link") {
        if (!item || item->id == drive().rootId()) return conflict("path_lookup/not_found/");
        const QJsonObject described = metadata(*item, true);
        if (path == "/files/get_temporary_link") {
            return FakeHttpResponse::json(
                200, {{QStringLiteral("metadata"), described},
                      {QStringLiteral("link"), downloadUrl(item->id).toString()}});
        }
        drive().remove(item->id);
        return FakeHttpResponse::json(200, {{QStringLiteral("metadata"), described}});
    }
    return FakeHttpResponse::text(404, "Unknown API function");
}

FakeHttpResponse FakeDropboxServer::commit(const QJsonObject& info, const QString& contentPath) {
    const QString full = info.value(u"path").toString();
    const qsizetype slash = full.lastIndexOf(u'/');
    const FakeItem* parent = find(full.left(slash));
    if (slash < 0 || !parent || !parent->folder) return conflict("path/not_found/");
    if (info.value(u"mode").toString() != u"add")
        return FakeHttpResponse::text(400, "the fake takes mode \"add\" only");
    const QString name = full.mid(slash + 1);
    if (drive().nameTaken(parent->id, name)) {
        // Without strict_conflict the service calls the same content under the same name a
        // success and answers with the file it already had.
        const FakeItem* existing = drive().findByPath(drive().pathOf(parent->id) + u'/' + name);
        QFile incoming(contentPath);
        const bool same = existing && !existing->folder && incoming.open(QIODevice::ReadOnly) &&
                          incoming.readAll() == drive().content(existing->id);
        if (same && !info.value(u"strict_conflict").toBool())
            return FakeHttpResponse::json(200, metadata(*existing, false));
        return conflict("path/conflict/file/");
    }
    const QString id = drive().adoptFile(parent->id, full.mid(slash + 1), contentPath);
    return FakeHttpResponse::json(200, metadata(*drive().item(id), false));
}

FakeHttpResponse FakeDropboxServer::content(const FakeHttpRequest& request,
                                            const QByteArray& path) {
    const QByteArray argument = request.header("Dropbox-API-Arg");
    for (const char c : argument) {
        if (uchar(c) >= 0x7f) return FakeHttpResponse::text(400, "Dropbox-API-Arg must be ASCII");
    }
    lastArgument_ = QJsonDocument::fromJson(argument).object();
    if (request.header("Content-Type") != "application/octet-stream")
        return FakeHttpResponse::text(400, "Bad HTTP \"Content-Type\" header");

    // Bodies are collected in a file: large ones arrive spooled already.
    const auto bodyInFile = [&](const QString& target) {
        QFile out(target);
        if (!request.bodyFile.isEmpty()) return QFile::copy(request.bodyFile, target);
        return out.open(QIODevice::WriteOnly) && out.write(request.body) == request.body.size();
    };
    if (path == "/files/download") {
        const FakeItem* item = find(lastArgument_.value(u"path").toString());
        if (!item || item->folder) return conflict("path/not_found/");
        FakeHttpResponse response = FakeHttpResponse::file(item->contentPath);
        response.headers.append(
            {"Dropbox-API-Result",
             QJsonDocument(metadata(*item, false)).toJson(QJsonDocument::Compact)});
        return response;
    }
    if (path == "/files/upload") {
        const QString target = drive().newContentPath();
        if (!bodyInFile(target)) return FakeHttpResponse::text(500, "storage failed");
        return commit(lastArgument_, target);
    }
    if (path == "/files/upload_session/start") return startSession(request);
    const QJsonObject cursor = lastArgument_.value(u"cursor").toObject();
    const QString sessionId = cursor.value(u"session_id").toString();
    FakeUploadSession* upload = session(sessionId);
    if (!upload) return conflict("lookup_failed/not_found/");
    const qint64 offset = cursor.value(u"offset").toInteger();
    if (concurrent_.contains(sessionId)) return concurrentPart(request, path, sessionId, offset);
    if (offset != upload->received) return incorrectOffset(path, upload->received);
    const QByteArray part = bodyOf(request);
    if (const int status = takeInterruption(*upload, offset, part))
        return FakeHttpResponse::text(status, "interrupted");
    if (!appendToSession(*upload, offset, part))
        return FakeHttpResponse::text(500, "storage failed");
    if (path == "/files/upload_session/append_v2") return FakeHttpResponse::json(200, {});
    if (path == "/files/upload_session/finish")
        return commit(lastArgument_.value(u"commit").toObject(), upload->contentPath);
    return FakeHttpResponse::text(404, "Unknown API function");
}

FakeHttpResponse FakeDropboxServer::sessionError(const char* tag) {
    const QString name = QString::fromLatin1(tag);
    return FakeHttpResponse::json(
        409, {{QStringLiteral("error_summary"), name + u'/'},
              {QStringLiteral("error"), QJsonObject{{QStringLiteral(".tag"), name}}}});
}

FakeHttpResponse FakeDropboxServer::startSession(const FakeHttpRequest& request) {
    const bool concurrent = tagOf(lastArgument_.value(u"session_type")) == u"concurrent";
    if (concurrent && request.bodySize > 0)
        return sessionError("concurrent_session_data_not_allowed");
    if (concurrent && lastArgument_.value(u"close").toBool())
        return sessionError("concurrent_session_close_not_allowed");
    const QString id = openSession({}, {}, qint64(1) << 40);
    if (concurrent)
        concurrent_.insert(id, {});
    else if (!appendToSession(*session(id), 0, bodyOf(request)))
        return FakeHttpResponse::text(500, "storage failed");
    return FakeHttpResponse::json(200, {{QStringLiteral("session_id"), id}});
}

FakeHttpResponse FakeDropboxServer::concurrentPart(const FakeHttpRequest& request,
                                                   const QByteArray& path,
                                                   const QString& sessionId, qint64 offset) {
    Pieces& pieces = concurrent_[sessionId];
    const QString contentPath = session(sessionId)->contentPath;
    if (path == "/files/upload_session/append_v2") {
        const bool close = lastArgument_.value(u"close").toBool();
        if (pieces.closedAt >= 0) return sessionError("closed");
        if (offset < 0 || offset % kPieceUnit != 0)
            return sessionError("concurrent_session_invalid_offset");
        if (!close && request.bodySize % kPieceUnit != 0)
            return sessionError("concurrent_session_invalid_data_size");
        qint64 kept = -1;
        const int interrupted = interruptionDue(&kept);
        // A piece is taken whole or not at all; one sent again replaces the first.
        if (interrupted == 0 || kept < 0 || kept >= request.bodySize) {
            QFile content(contentPath);
            const QByteArray data = bodyOf(request);
            if (!content.open(QIODevice::ReadWrite) || !content.seek(offset) ||
                content.write(data) != data.size())
                return FakeHttpResponse::text(500, "storage failed");
            pieces.taken.insert(offset, data.size());
            if (close) pieces.closedAt = offset + data.size();
        }
        if (interrupted) return FakeHttpResponse::text(interrupted, "interrupted");
        return FakeHttpResponse::json(200, {});
    }
    if (path == "/files/upload_session/finish") {
        if (request.bodySize > 0) return sessionError("concurrent_session_data_not_allowed");
        if (pieces.closedAt < 0) return sessionError("concurrent_session_not_closed");
        qint64 end = 0;
        for (auto it = pieces.taken.cbegin(); it != pieces.taken.cend() && it.key() == end; ++it)
            end += it.value();
        if (end != pieces.closedAt || pieces.taken.lastKey() >= end)
            return sessionError("concurrent_session_missing_data");
        if (offset != pieces.closedAt) return incorrectOffset(path, pieces.closedAt);
        FakeHttpResponse answer = commit(lastArgument_.value(u"commit").toObject(), contentPath);
        if (answer.status == 200) concurrent_.remove(sessionId);
        return answer;
    }
    return FakeHttpResponse::text(404, "Unknown API function");
}
